/*
 * Checks how the JSON text of a group selection becomes a UrlGroupSelection. Member names match in
 * any letter case, unknown members are ignored, and null or absent ones leave their fields empty,
 * while a wrong type or broken JSON fails the whole parse. Parsing does not fill the reverse name
 * table; InvertNameTranslation does that as a separate step.
 */
#include <gtest/gtest.h>

#include "ugs/ugs.h"

namespace {

TEST(UrlGroupSelectionDocumentTest, DecodesMembersExactlyOrWithoutCase) {
    auto doc = ugs::ParseUrlGroupSelection(R"({
        "Version": "7",
        "NAME_TRANSLATION": {"g1": "Finance", "g2": "Operations"},
        "group_selection": {"g1": ["a-rdp.orvane.example", "b-ssh.orvane.example"], "g2": null},
        "unknown": [1, {"x": 2}]
    })");
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(doc->Version, "7");
    EXPECT_EQ(doc->NameTranslation.at("g1"), "Finance");
    EXPECT_EQ(doc->GroupSelection.at("g1"), (std::vector<std::string>{"a-rdp.orvane.example", "b-ssh.orvane.example"}));
    // A null list still creates the key, with no URLs; at() would throw if g2 had been skipped.
    EXPECT_TRUE(doc->GroupSelection.at("g2").empty());
    EXPECT_TRUE(doc->IDTranslation.empty());

    ugs::InvertNameTranslation(*doc);
    EXPECT_EQ(doc->IDTranslation, (std::map<std::string, std::string>{{"Finance", "g1"}, {"Operations", "g2"}}));
}

TEST(UrlGroupSelectionDocumentTest, MissingOrNullMembersLeaveFieldsEmpty) {
    const char* cases[] = {"{}", "null", R"({"version": null, "name_translation": null, "group_selection": null})",
                           R"({"name_translation": {"g1": "Finance"}})"};
    // The last text does carry names, which must not bring any group selection into being.
    for (const char* text : cases) {
        auto doc = ugs::ParseUrlGroupSelection(text);
        ASSERT_TRUE(doc.has_value()) << text << ": " << doc.error().message;
        EXPECT_TRUE(doc->Version.empty());
        EXPECT_TRUE(doc->GroupSelection.empty()) << text;
    }
}

TEST(UrlGroupSelectionDocumentTest, WrongTypesAndNonJsonAreErrors) {
    const char* cases[] = {
        R"({"group_selection": {"g1": 5}})",  // a number instead of a list
        R"({"group_selection": 5})",
        R"({"group_selection": {"g1": ["a", 3]}})",
        R"({"name_translation": {"g1": 1}})",
        R"({"name_translation": ["g1"]})",
        R"({"version": 2})",
        R"(["not", "an", "object"])",
        R"("text")",
        R"({"version": "1",)",
        "",
    };
    // Only the failure itself is required here; the wording of the errors is left open.
    for (const char* text : cases) {
        auto doc = ugs::ParseUrlGroupSelection(text);
        EXPECT_FALSE(doc.has_value()) << text;
    }
}

}  // namespace
