// The resource property dictionary: one resource's WebDAV properties in the form hosts receive
// them (path and display name, length, dates, content type, lock state, collection flag,
// access-control list, granted privileges and, when asked, every other property as raw XML
// text), built from one PROPFIND response. Its keys, the ACE keys and the privilege names
// (QuindleKit/ZVResourceKeys.h) are the access-control vocabulary of the whole library.
#pragma once

#include <optional>
#include <string>

#include "dav/DAVMultiStatus.h"
#include "dav/DAVXMLNode.h"
#include "QuindleKit/Value.h"
#include "QuindleKit/ZVKeys.h"
#include "QuindleKit/ZVResourceKeys.h"

// The dictionary of one response, from its status-200 properties, for `path` (stored under
// "URI" when given). `raw` asks for the raw inner text of every property without a rule of its
// own, under its expanded name (the display name then stays as the server wrote it, escapes
// and all). nullopt when the resource cannot be described: an access-control entry names no
// principal the library can file it under (the callers leave such a resource out).
std::optional<qk::Dictionary> _getQDProperties(const ZV_DAVPropFindResponse& response,
                                              const std::optional<std::string>& path, bool raw);

// The node and its subtree as raw text: a text node gives its unescaped text; an element gives
// "<name attributes>children</name>" with its expanded name as the tag, no prefixes or
// namespace declarations, attribute values XML-quoted between double quotes, text unescaped.
std::string _rawData(const ZV_DAVXMLNode& node);

// The text between the first ">" and the last "<" of a raw element text; the text unchanged
// when either is missing or nothing lies between them; nullopt stays nullopt.
std::optional<std::string> ZV__stripOuterTags(const std::optional<std::string>& text);
