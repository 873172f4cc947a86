// Included ahead of every C++ source of the fuzz build (scripts/fuzz), for clang 16 with
// libstdc++ 12:
// - clang 16 has what libstdc++'s std::expected needs but announces an older concepts level,
//   for which that header hides std::expected; the macro says the level it does support.
// - it lacks class template argument deduction for aggregates, which the settings field tables
//   rely on; this guide gives it the one deduction they need.
// The gcc build never sees this file.
#pragma once

#if defined(__clang__) && __clang_major__ == 16 && __cplusplus > 202002L
#undef __cpp_concepts
#define __cpp_concepts 202002L
#endif

#include <string_view>

namespace config {

template <class R, class T>
struct StoredField;
template <class R, class T>
StoredField(std::string_view, T R::*) -> StoredField<R, T>;

}  // namespace config
