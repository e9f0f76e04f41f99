// The e-mail alias file reader: a table of documents, each with the records it must give and
// how the document is classed (not XML, XML without aliases, an alias document).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuindleKit/ZVKovraSession.h"
#include "QuindleKit/ZVStorageKeys.h"
#include "storage/ZVEmailAliases.h"

namespace {

using Kind = ZV_EmailAliasDocument::Kind;

// One expected record: address, active, and the optional name and color.
struct Alias {
    // The defaults let a table row give only what matters to it: an address alone means active,
    // without a name or a color.
    Alias(std::string address, bool active = true, std::optional<std::string> name = std::nullopt,
          std::optional<std::string> color = std::nullopt)
        : address(std::move(address)), active(active), name(std::move(name)), color(std::move(color)) {}
    std::string address;
    bool active;
    std::optional<std::string> name;
    std::optional<std::string> color;
};

// One row of the table: a label for the failure message, the text to read, and what has to come
// out, with the records in the document's order.
struct AliasCase {
    const char* what;
    std::string document;
    Kind kind;
    std::vector<Alias> records;
};

// The inner text goes in unchanged, so a row can hold any markup and has to escape its own special
// characters.
std::string wrap(const std::string& inner) { return "<?xml version=\"1.0\"?>\n<DisposableEmails>" + inner + "</DisposableEmails>"; }

// What a bare alias name gets appended: "news" becomes news@ and the service's domain.
const std::string kDomain = std::string("@") + ZV_kZVServiceMailDomain;

std::vector<AliasCase> aliasCases() {
    // The class depends on alias elements directly below the root, not on the records: a document
    // with only deleted aliases is still an alias document, while an empty root is not. For the
    // dates only zero or not counts, so -5 deactivates and 000 does not. The cut-off row keeps 60
    // characters: 22 for the declaration and its line break, 18 for the root tag, 17 for the alias
    // tag and 3 of the email tag, so it ends inside a tag.
    return {
        {"one address with name and color",
         wrap("<DisposableEmail><email>shop@example.org</email><name>Shop</name><color>red</color></DisposableEmail>"),
         Kind::Aliases, {{"shop@example.org", true, "Shop", "red"}}},
        {"bare alias name takes the service's domain", wrap("<DisposableEmail><alias>news</alias></DisposableEmail>"),
         Kind::Aliases, {{"news" + kDomain}}},
        {"pretty-printed: texts are trimmed",
         wrap("\n  <DisposableEmail>\n    <email>\n      a@example.org\n    </email>\n    <name> A </name>\n"
              "    <deactivationDateLong>\n 0 \n</deactivationDateLong>\n  </DisposableEmail>\n"),
         Kind::Aliases, {{"a@example.org", true, "A", std::nullopt}}},
        {"deactivated by any non-zero date",
         wrap("<DisposableEmail><email>x@example.org</email><deactivationDateLong>1234567890123</deactivationDateLong>"
              "</DisposableEmail><DisposableEmail><email>y@example.org</email><deactivationDateLong>-5"
              "</deactivationDateLong></DisposableEmail><DisposableEmail><email>z@example.org</email>"
              "<deactivationDateLong>000</deactivationDateLong></DisposableEmail>"),
         Kind::Aliases, {{"x@example.org", false}, {"y@example.org", false}, {"z@example.org", true}}},
        {"deleted aliases are left out, order kept",
         wrap("<DisposableEmail><email>1@example.org</email></DisposableEmail>"
              "<DisposableEmail><email>2@example.org</email><deletionDateLong>99</deletionDateLong></DisposableEmail>"
              "<DisposableEmail><email>3@example.org</email><deletionDateLong>0</deletionDateLong></DisposableEmail>"),
         Kind::Aliases, {{"1@example.org"}, {"3@example.org"}}},
        {"only deleted aliases: an alias document without records",
         wrap("<DisposableEmail><email>gone@example.org</email><deletionDateLong>7</deletionDateLong>"
              "</DisposableEmail>"),
         Kind::Aliases, {}},
        {"an empty email child decides: no record, even with an alias",
         wrap("<DisposableEmail><email>  </email><alias>news</alias></DisposableEmail>"), Kind::Aliases, {}},
        {"neither email nor alias: no record", wrap("<DisposableEmail><name>Nobody</name></DisposableEmail>"),
         Kind::Aliases, {}},
        {"the first child of a name counts",
         wrap("<DisposableEmail><email>first@example.org</email><email>second@example.org</email></DisposableEmail>"),
         Kind::Aliases, {{"first@example.org"}}},
        {"default namespace",
         "<a:Set xmlns:a=\"urn:x\"><DisposableEmail xmlns=\"urn:y\"><email>ns@example.org</email>"
         "<color>blue</color></DisposableEmail></a:Set>",
         Kind::Aliases, {{"ns@example.org", true, std::nullopt, "blue"}}},
        {"prefixed elements",
         "<p:Set xmlns:p=\"urn:p\"><p:DisposableEmail><p:alias>pre</p:alias><p:name>P</p:name></p:DisposableEmail>"
         "</p:Set>",
         Kind::Aliases, {{"pre" + kDomain, true, "P", std::nullopt}}},
        {"entities and character references",
         wrap("<DisposableEmail><email>a&amp;b&#64;example.org</email><name>Tom &lt;&#x54;&gt;</name>"
              "</DisposableEmail>"),
         Kind::Aliases, {{"a&b@example.org", true, "Tom <T>", std::nullopt}}},
        {"CDATA", wrap("<DisposableEmail><email><![CDATA[c@example.org]]></email><name><![CDATA[<b>]]></name>"
                       "</DisposableEmail>"),
         Kind::Aliases, {{"c@example.org", true, "<b>", std::nullopt}}},
        {"comments inside texts", wrap("<DisposableEmail><email>d@<!-- x -->example.org</email></DisposableEmail>"),
         Kind::Aliases, {{"d@example.org"}}},
        {"aliases only directly below the root",
         wrap("<Group><DisposableEmail><email>deep@example.org</email></DisposableEmail></Group>"
              "<DisposableEmail><email>top@example.org</email></DisposableEmail>"),
         Kind::Aliases, {{"top@example.org"}}},
        {"an empty name is kept", wrap("<DisposableEmail><email>e@example.org</email><name/></DisposableEmail>"),
         Kind::Aliases, {{"e@example.org", true, "", std::nullopt}}},
        {"XML without alias elements", wrap(""), Kind::NotAliasDocument, {}},
        {"another document", "<html><body><p>Not here</p></body></html>", Kind::NotAliasDocument, {}},
        {"not XML", "just text", Kind::NotXML, {}},
        {"cut off", wrap("<DisposableEmail><email>x@example.org</email>").substr(0, 60), Kind::NotXML, {}},
        {"two roots", "<a/><b/>", Kind::NotXML, {}},
        {"empty", "", Kind::NotXML, {}},
    };
}

TEST(KovraSessionPropertiesAliases, DocumentsGiveTheirRecords) {
    for (const auto& c : aliasCases()) {
        // Puts the row's label into each failure message of this turn, since all the rows share
        // the same checks.
        SCOPED_TRACE(c.what);
        // An empty text becomes data of length zero here, not a null pointer; null is tried on its
        // own at the end.
        const qk::DataRef data = std::make_shared<qk::Data>(c.document.data(), c.document.size());
        const ZV_EmailAliasDocument document = ZV_readEmailAliasDocument(data.get());
        EXPECT_EQ(document.kind, c.kind);
        // Ends the test on a difference, because the loop below uses one index for both lists.
        ASSERT_EQ(document.records.size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            const qk::Dictionary* record = document.records[i].dictionaryIf();
            ASSERT_NE(record, nullptr);
            const Alias& want = c.records[i];
            ASSERT_NE(record->stringFor(ZV_kZVEmailAddress), nullptr);
            EXPECT_EQ(*record->stringFor(ZV_kZVEmailAddress), want.address);
            ASSERT_NE(record->find(ZV_kZVIsActive), nullptr);
            // A value that is not a boolean is turned into the opposite of what is wanted, so it
            // fails the comparison and no null pointer is read.
            EXPECT_EQ(record->find(ZV_kZVIsActive)->boolIf() ? *record->find(ZV_kZVIsActive)->boolIf() : !want.active,
                      want.active);
            // A missing name becomes an empty optional, which is not equal to an empty string.
            // That keeps apart a document with an empty name element and one without any.
            const std::string* name = record->stringFor(ZV_kZVFullName);
            EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, want.name);
            const std::string* color = record->stringFor(ZV_kZVColor);
            EXPECT_EQ(color ? std::optional<std::string>(*color) : std::nullopt, want.color);
            // The address and the active flag are in every record, the name and the color only
            // when given, so the Shop row has 4 entries and a bare address 2. Anything beyond that
            // would show here.
            EXPECT_EQ(record->size(), 2u + (want.name ? 1 : 0) + (want.color ? 1 : 0));
        }
        // The session's reader: the records, or nothing when there are none.
        const auto records = ZV_ZVKovraSession::_aliasesFromXMLData(data);
        // This reader has no class to report: text that is not XML, XML without aliases and a
        // document with only deleted aliases all give the same empty optional. Who needs the
        // difference has to ask the document reader above.
        EXPECT_EQ(records.has_value(), !c.records.empty());
        if (records) {
            EXPECT_EQ(*records, document.records);
        }
    }
    // Null data is answered like a document without records.
    EXPECT_EQ(ZV_ZVKovraSession::_aliasesFromXMLData(nullptr), std::nullopt);
}

}  // namespace
