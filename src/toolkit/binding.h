// A text value shared between widgets and data, kept in step both ways: a bound entry shows
// the value and writes every edit back into it. The value may live in the binding or in a
// string owned by the caller. User-interface thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace toolkit {

class StringBinding {
public:
    using Listener = std::function<void(const std::string& value)>;

    // A binding holding its own value.
    static std::shared_ptr<StringBinding> New(std::string initial = {});
    // A binding reading and writing `*external`, which must outlive it.
    static std::shared_ptr<StringBinding> BindTo(std::string* external);

    std::string Get() const;
    // Stores the value and tells every listener (unless the value did not change).
    void Set(std::string value);
    // Tells the listeners again, after the caller changed the external string itself.
    void Reload();

    int AddListener(Listener listener);
    void RemoveListener(int id);

private:
    explicit StringBinding(std::string* external);

    std::string own_;
    std::string* value_;
    std::map<int, Listener> listeners_;
    int nextId_ = 1;
};

using StringBindingPtr = std::shared_ptr<StringBinding>;

}  // namespace toolkit
