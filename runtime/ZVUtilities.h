// Process-wide settings and small shared helpers of the library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuindleKit/Data.h"
#include "QuindleKit/Value.h"

class ZV_DAVXMLNode;
class ZV_AYError;
class ZV_AYOperation;
class ZV_ZVTransaction;
class ZV_ZVTransactionDelegate;

// Setting keys in the host's user-defaults store, and the two logging values.
extern const char* const ZV_kZVLoggingLevel;
extern const char* const ZV_kZVThreadMax;
extern const char* const ZV_kZVTimeout;
extern const char* const ZV_kZVSecurePrincipalManagement;
extern const char* const ZV_kZVErrorLogging;
extern const char* const ZV_kZVDebugLogging;
// Value of a property that a PROPPATCH removes.
extern const char* const ZV_kZVRemoveProp;

class ZV_ZVUtilities {
public:
    ZV_ZVUtilities() = delete;

    // --- Settings, read once per process from qk::UserDefaults ------------------------
    static void initialize();  // thread-safe; every accessor below calls it first
    static int32_t _threadMax();
    static int32_t _timeout();
    static bool _doErrorLogging();
    static bool _doDebugLogging();
    static bool _useSecurePrincipalManagement();
    static std::optional<std::string> _sourceId();
    static int32_t _osVersionNum();
    static bool _osIsOstrelOrGreater();
    static bool _osIsVimbreOrGreater();
    // Tests only: forget what was read so the next access reads the store again.
    static void _resetSettingsForTesting();

    // --- Utility functions ---------------------------------------------------------
    static bool _createdDirectoryAtPath(const std::optional<std::string>& path);
    // The property list in the data (XML, old-style text or binary form); nullopt on nil
    // data or a parse error (logged).
    static std::optional<qk::Value> _deserializeDictionaryData(const qk::Data* data);
    static std::string _createGuid();
    static qk::DataRef _gzipData(const qk::Data& data);
    // Every member of the body, in order; nullptr (logged) when a member is damaged, its
    // trailer is cut short or wrong, or other bytes follow. A body that ends right after
    // a deflate stream, with no trailer at all, is read (older writers sent such bodies).
    static qk::DataRef _gunzipData(const qk::Data& data);
    // The same with another cap on the inflated length (tests; _gunzipData caps at 1 GiB).
    static qk::DataRef _gunzipData(const qk::Data& data, uint64_t maxInflatedLength);
    static std::string _escapeXMLString(std::string_view text);
    static std::string _unescapeXMLString(std::string_view text);
    static std::string _normalizeXMLString(std::string_view text);
    static std::string _removeWSForbiddenElements(std::string_view text);
    static std::optional<std::string> _decodeCharacterEntitiesInString(const std::optional<std::string>& text);
    // namespace URI -> { local name -> value or ZV_kZVRemoveProp }
    static std::shared_ptr<ZV_DAVXMLNode> _xmlNodeFromProperties(const qk::Dictionary& properties);
    static qk::Data formattedDataFromProperties(const qk::Dictionary& properties);

    // --- Transactions (requests/TransactionFactory.cpp) ------------------------------
    // Creates the transaction, installs the post-handler with its target, the result-required
    // flag and the notes (Null: none), and dispatches it; nullptr (and nothing dispatched)
    // for a nil request.
    static std::shared_ptr<ZV_ZVTransaction> _dispatchRequest(
        const std::shared_ptr<ZV_AYOperation>& request, bool synchronously,
        std::weak_ptr<ZV_ZVTransactionDelegate> withDelegate,
        std::function<void(const std::shared_ptr<ZV_ZVTransaction>&)> postHandler,
        std::shared_ptr<qk::Object> targetObject, qk::Value andNotes, bool requiringResult);
    // The failed transaction's own request error (its status stored on the master as the
    // derived status); otherwise a new "QDGeneralErrorDomain" 100. Never nullptr.
    static std::shared_ptr<ZV_AYError> _deriveErrorFromTransaction(
        const std::shared_ptr<ZV_ZVTransaction>& transaction, const std::shared_ptr<ZV_AYOperation>& forMasterRequest);
    // The same for the transaction a handler dictionary holds under "ReturnedTransaction".
    static std::shared_ptr<ZV_AYError> _deriveErrorFromInfo(const qk::Dictionary& info,
                                                            const std::shared_ptr<ZV_AYOperation>& forMasterRequest);

    // --- Principal identifiers (accounts/ZVUtilitiesPrincipals.cpp) -----------------------
    // Type, name and owner of a member, secondary-user or group identifier under the keys of
    // QuindleKit/ZVPrincipals.h; nullopt for nil or an identifier of no known form.
    static std::optional<qk::Dictionary> principalPropertiesFromPrincipalID(
        const std::optional<std::string>& principalID);
};

// "/" prefixed unless already there; nil and "" give "/".
std::string ZV__ensureLeadingSlash(const std::optional<std::string>& path);
// SHA-1 of the text's UTF-8 bytes as 40 lowercase hexadecimal digits.
std::string sha1Hash(std::string_view text);
