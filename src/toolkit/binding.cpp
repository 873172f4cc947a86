#include "toolkit/binding.h"

#include <vector>

namespace toolkit {

StringBinding::StringBinding(std::string* external) : value_(external ? external : &own_) {}

std::shared_ptr<StringBinding> StringBinding::New(std::string initial) {
    auto binding = std::shared_ptr<StringBinding>(new StringBinding(nullptr));
    binding->own_ = std::move(initial);
    return binding;
}

std::shared_ptr<StringBinding> StringBinding::BindTo(std::string* external) {
    return std::shared_ptr<StringBinding>(new StringBinding(external));
}

std::string StringBinding::Get() const { return *value_; }

void StringBinding::Set(std::string value) {
    if (*value_ == value) return;
    *value_ = std::move(value);
    Reload();
}

void StringBinding::Reload() {
    // By id, looked up at each call: a listener may add or remove listeners, and one removed
    // meanwhile (its entry destroyed) must not be called.
    std::vector<int> ids;
    for (const auto& [id, listener] : listeners_) ids.push_back(id);
    const std::string value = *value_;
    for (int id : ids) {
        auto it = listeners_.find(id);
        if (it == listeners_.end()) continue;
        const Listener listener = it->second;
        listener(value);
    }
}

int StringBinding::AddListener(Listener listener) {
    const int id = nextId_++;
    listeners_[id] = std::move(listener);
    return id;
}

void StringBinding::RemoveListener(int id) { listeners_.erase(id); }

}  // namespace toolkit
