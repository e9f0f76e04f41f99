// The member's disposable e-mail aliases, which the service keeps as an XML file on the
// member's disk: one "DisposableEmail" element per alias below the root, each with optional
// children "email", "alias", "name", "color", "deletionDateLong" and "deactivationDateLong".
// Elements are matched by local name in any namespace, so a document with a default namespace
// or prefixes reads the same.
#pragma once

#include <cstddef>

#include "QuindleKit/Data.h"
#include "QuindleKit/Value.h"

class ZV_DAVXMLNode;

// Where the alias file lives below the member's area.
extern const char* const ZV_kZVEmailAliasesPath;  // "/Library/Mail Settings/Alias.xml"
// The service's mail domain: the address of an alias that names only its local part is that
// part, an at sign and this domain.
extern const char* const ZV_kZVServiceMailDomain;  // "zolvane.com"

struct ZV_EmailAliasDocument {
    enum class Kind {
        NotXML,            // no data, or data that does not parse as an XML document
        NotAliasDocument,  // XML whose root holds no "DisposableEmail" element
        Aliases,           // an alias document; `records` may be empty (every alias deleted)
    };
    Kind kind = Kind::NotXML;
    // The alias records (ZV_kZVEmailAddress, ZV_kZVIsActive, optional ZV_kZVFullName and
    // ZV_kZVColor) in document order; deleted aliases and those without an address are left out.
    qk::Array records;
    // How many "DisposableEmail" elements the root holds.
    size_t aliasElements = 0;
};

ZV_EmailAliasDocument ZV_readEmailAliasDocument(const qk::Data* data);

// The record of one "DisposableEmail" element; Null for a deleted alias or one without an
// address. Texts are trimmed of white space; a date counts as set when its text reads as a
// non-zero integer (leading sign and digits; what follows them is ignored).
qk::Value ZV_emailAliasRecordFromElement(const ZV_DAVXMLNode& element);
