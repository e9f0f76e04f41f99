/*
 * Sorts a failed resource's code into an error type and puts both in a record; codes without a
 * case of their own fall to 100.
 */
#include "requests/QDResourceErrors.h"

const char* const ZV_kZVHttpStatusCode = "HttpStatusCode";
const char* const ZV_kZVErrorType = "com.varnell.QuindleKit.ErrorType";

int32_t ZV__errorTypeForResourceCode(int32_t code) {
    switch (code) {
        case 507: return 102;
        case 401:
        case 403:
        case 1000:
        case 1005: return 101;
        case 404:
        case 1404: return 104;
        default: return 100;
    }
}

qk::Dictionary ZV__resourceErrorRecord(std::optional<int32_t> code) {
    qk::Dictionary record;
    // With no code the key is absent, not zero.
    if (code) record.set(ZV_kZVHttpStatusCode, qk::Value::int32(*code));
    record.set(ZV_kZVErrorType, qk::Value::int32(code ? ZV__errorTypeForResourceCode(*code) : 100));
    return record;
}
