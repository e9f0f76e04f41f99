// The property-update tree and document made from a property dictionary.
#include <gtest/gtest.h>

#include "dav/DAVXMLNode.h"
#include "runtime/ZVUtilities.h"

namespace {

// The tests turn dictionaries of properties, keyed by namespace, into a property-update tree and
// compare its serialized text with a literal. A removal value becomes an empty element under
// remove, and other values become text under set. The root claims x0 for DAV:, so the second
// namespace gets x1.
TEST(PropPatchTree, SetAndRemove) {
    qk::Dictionary props{{"http://props.example/ns/", qk::Dictionary{{"color", "red & blue"}, {"old", ZV_kZVRemoveProp}}},
                         {"DAV:", qk::Dictionary{{"displayname", "Name"}}}};
    auto root = ZV_ZVUtilities::_xmlNodeFromProperties(props);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name(), "DAV:propertyupdate");
    // The count is asserted first because the next two lines index into the children. The first
    // namespace gives a set and a remove, the second one more set, hence three.
    ASSERT_EQ(root->childrenCount(), 3u);
    EXPECT_EQ(root->childrenEnumerator()[0]->name(), "DAV:set");
    EXPECT_EQ(root->childrenEnumerator()[1]->name(), "DAV:remove");
    const std::string expected =
        "<x0:propertyupdate xmlns:x0=\"DAV:\" xmlns:x1=\"http://props.example/ns/\">"
        "<x0:set><x0:prop><x1:color>red &amp; blue</x1:color></x0:prop></x0:set>"
        "<x0:remove><x0:prop><x1:old/></x0:prop></x0:remove>"
        "<x0:set><x0:prop><x0:displayname>Name</x0:displayname></x0:prop></x0:set>"
        "</x0:propertyupdate>";
    EXPECT_EQ(root->description(), expected);
    EXPECT_EQ(ZV_ZVUtilities::formattedDataFromProperties(props).toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + expected);
}

TEST(PropPatchTree, NamespaceKnownByTheNodeWins) {
    // A namespace without a closing separator: a split by the table would cut "urn:" off.
    qk::Dictionary props{{"urn:weird", qk::Dictionary{{"thing", "v"}}}};
    EXPECT_EQ(ZV_ZVUtilities::_xmlNodeFromProperties(props)->description(),
              "<x0:propertyupdate xmlns:x0=\"DAV:\" xmlns:x1=\"urn:weird\"><x0:set><x0:prop>"
              "<x1:thing>v</x1:thing></x0:prop></x0:set></x0:propertyupdate>");
}

}  // namespace
