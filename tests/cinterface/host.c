/* A C11 host of the web-services C interface: it sees only the two public C headers and the
 * shared library. Without arguments it writes and reads documents; with a service URL it also
 * calls the server's echo method synchronously and on the run loop. It prints what it got and
 * exits 0, or names what was wrong and exits 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QuindleKit/QDWebServices.h>
#include <QuindleKit/QKValues.h>

/* Counts the expectations not met. expect() doesn't stop the program, so one run can name several
   faults before main turns the count into the exit status. */
static int failures = 0;

static void expect(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "host: not as expected: %s\n", what);
        ++failures;
    }
}

/* The caller owns the string returned and has to release it. */
static QK_StringRef string(const char* text) { return QK_StringCreateWithUTF8(NULL, text, strlen(text)); }

/* The type is checked first, as the cast below checks nothing. Comparing lengths before the bytes
   keeps memcmp within both texts and rejects a mere prefix, such as "echo" for "echoes". */
static bool hasText(QK_TypeRef value, const char* text) {
    if (QK_GetTypeID(value) != QK_StringGetTypeID()) return false;
    QK_StringRef s = (QK_StringRef)value;
    return QK_StringGetUTF8Length(s) == strlen(text) && memcmp(QK_StringGetUTF8(s), text, strlen(text)) == 0;
}

static void print(const char* label, QK_TypeRef value) {
    QK_StringRef description = QK_CopyDescription(value);
    printf("%s: %s\n", label, description ? QK_StringGetUTF8(description) : "(null)");
    QK_Release(description);
}

/* echo's single parameter. */
static void setParameter(QD_WSMethodInvocationRef call, QK_TypeRef value) {
    /* A dictionary has no order of its own, so the names are passed a second time as an array. The
       three objects are released here although the call is invoked later, so the invocation must
       hold what it needs itself. */
    QK_StringRef name = string("value");
    QK_DictionaryRef parameters = QK_DictionaryCreate(NULL, &name, &value, 1);
    QK_TypeRef orderValues[1] = {name};
    QK_ArrayRef order = QK_ArrayCreate(NULL, orderValues, 1);
    QD_WSMethodInvocationSetParameters(call, parameters, order);
    QK_Release(order);
    QK_Release(parameters);
    QK_Release(name);
}

/* A round trip without a server: it writes a request, then writes a reply around the integer 2,
   reads that back and compares the result with the number it started from. */
static void documents(void) {
    QD_WSProtocolHandlerRef handler = QD_WSProtocolHandlerCreate(NULL, QD_kWSXMLRPCProtocol);
    expect(handler != NULL, "an XML-RPC protocol handler");
    QK_StringRef method = string("sample.sum");
    QK_StringRef keys[2] = {string("a"), string("b")};
    QK_TypeRef values[2] = {QK_NumberCreateInt32(NULL, 2), QK_NumberCreateDouble(NULL, 0.5)};
    QK_DictionaryRef parameters = QK_DictionaryCreate(NULL, keys, values, 2);
    /* Puts "a" before "b" in the request, whatever order the dictionary gives them. */
    QK_TypeRef orderValues[2] = {keys[0], keys[1]};
    QK_ArrayRef order = QK_ArrayCreate(NULL, orderValues, 2);
    QK_DataRef request = QD_WSProtocolHandlerCopyRequestDocument(handler, method, parameters, order, NULL);
    expect(request != NULL && QK_DataGetLength(request) > 0, "a request document");
    /* The bytes are printed by length, since a data object needn't end in a zero byte. The
       precision of %.*s must be an int, hence the cast. */
    printf("request: %.*s\n", (int)QK_DataGetLength(request), (const char*)QK_DataGetBytePtr(request));

    QK_DataRef reply = QD_WSProtocolHandlerCopyReplyDocument(handler, NULL, values[0]);
    QK_DictionaryRef read = QD_WSProtocolHandlerCopyReplyDictionary(handler, method, reply);
    /* Checked before the result is looked up, because a fault would have no proper result to
       compare. */
    expect(!QD_WSMethodResultIsFault(read), "the reply reads back");
    expect(QK_Equal(QK_DictionaryGetValue(read, QD_kWSMethodInvocationResult), values[0]), "the reply's result");
    print("reply", read);

    QK_Release(read);
    QK_Release(reply);
    QK_Release(request);
    QK_Release(order);
    QK_Release(parameters);
    /* The keys and values were created here, so this function still has its own references to give
       up after releasing the collections. */
    for (int i = 0; i < 2; ++i) {
        QK_Release(keys[i]);
        QK_Release(values[i]);
    }
    QK_Release(method);
    QK_Release(handler);
}

/* What the callback reports back to calls(). It lives on the stack of calls() and is reached
   through the context's info pointer, so it must outlast the scheduling. */
struct Scheduled {
    int callbacks;
    bool echoed;
};

static void scheduledDone(QD_WSMethodInvocationRef call, void* info, QK_DictionaryRef result) {
    struct Scheduled* scheduled = info;
    (void)call;
    ++scheduled->callbacks;
    /* The && skips the look-up if the result is a fault. */
    scheduled->echoed = !QD_WSMethodResultIsFault(result) &&
                        hasText(QK_DictionaryGetValue(result, QD_kWSMethodInvocationResult), "on the run loop");
    print("scheduled result", result);
    QK_Release(result); /* the callback owns it */
    /* Makes the run in calls() return at once, instead of going on until its 60 s are over. */
    QK_RunLoopStop(QK_RunLoopGetCurrent());
}

/* Makes the same echo call in two ways, each with its own invocation and its own word, so a reply
   to the first can't pass for one to the second. */
static void calls(const char* serviceURL) {
    QK_StringRef urlText = string(serviceURL);
    QK_URLRef url = QK_URLCreateWithString(NULL, urlText);
    expect(url != NULL, "the service URL");
    QK_StringRef method = string("echo");

    QD_WSMethodInvocationRef call = QD_WSMethodInvocationCreate(url, method, QD_kWSXMLRPCProtocol);
    QK_StringRef word = string("synchronous");
    setParameter(call, word);
    QK_DictionaryRef result = QD_WSMethodInvocationInvoke(call);
    expect(!QD_WSMethodResultIsFault(result), "the synchronous call succeeds");
    expect(hasText(QK_DictionaryGetValue(result, QD_kWSMethodInvocationResult), "synchronous"),
           "the synchronous call echoes");
    print("synchronous result", result);
    QK_Release(result);
    QK_Release(word);
    QK_Release(call);

    struct Scheduled scheduled = {0, false};
    /* Hands the callback a plain pointer to the local above; the three members after it stay NULL. */
    QD_WSClientContext context = {0, &scheduled, NULL, NULL, NULL};
    call = QD_WSMethodInvocationCreate(url, method, QD_kWSXMLRPCProtocol);
    word = string("on the run loop");
    setParameter(call, word);
    QD_WSMethodInvocationSetCallBack(call, scheduledDone, &context);
    QD_WSMethodInvocationScheduleWithRunLoop(call, QK_RunLoopGetCurrent(), QK_RunLoopDefaultMode);
    /* A run can return before the callback has come, so it is repeated until one is counted. Only
       a run that lasts its full 60 s gives up, and then the check below finds 0 callbacks. */
    while (scheduled.callbacks == 0)
        if (QK_RunLoopRunInMode(QK_RunLoopDefaultMode, 60, false) == QK_RunLoopRunTimedOut) break;
    /* Also done after a time-out, while the local that the callback writes to still exists. */
    QD_WSMethodInvocationUnscheduleFromRunLoop(call, QK_RunLoopGetCurrent(), QK_RunLoopDefaultMode);
    expect(scheduled.callbacks == 1, "one callback on the run loop");
    expect(scheduled.echoed, "the scheduled call echoes");
    QK_Release(word);
    QK_Release(call);
    QK_Release(method);
    QK_Release(url);
    QK_Release(urlText);
}

/* The document checks need no network and run first; the calls are made only when a service URL is
   given. */
int main(int argc, char** argv) {
    documents();
    if (argc > 1) calls(argv[1]);
    if (failures) return 1;
    printf("host: ok\n");
    return 0;
}
