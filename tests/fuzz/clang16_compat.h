// Included ahead of every source of the fuzz build (scripts/fuzz): clang 16 lacks class template
// argument deduction for aggregates, which the settings field tables rely on; this guide gives
// it the one deduction they need. Compilers that have the feature never see this file.
#pragma once

#include <string_view>

namespace config {

template <class R, class T>
struct StoredField;
template <class R, class T>
StoredField(std::string_view, T R::*) -> StoredField<R, T>;

}  // namespace config
