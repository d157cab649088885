/*
 * Turns a numeric engine code and the facts around a failure into a formatted message and a thrown
 * exception. RaiseEngineError captures the OS and socket error numbers, takes the context lock and
 * stores everything in one context shared by all threads. RaiseKAVORIEngineError then formats the
 * code's table text from that context and copies the context into the exception. The context keeps
 * its values after the throw, so the look-ups can still read them until the next set or clear.
 * Functions that write the context take no lock themselves and rely on the caller holding it.
 */
#include "engine/storage/engine_error.h"

#include <cerrno>
#include <mutex>
#include <new>

namespace kavori {
namespace {

// One row of the code table. The number of %s marks in the text and the number of capital letters
// in the items have to agree, because they are paired purely by position.
struct CodeEntry {
    uint16_t code;
    // Returned by GetEngineErrorName. It is set even in the rows that have no text.
    const char* name;
    const char* text;       // nullptr: the fallback text
    // Letters used up from left to right, one for each %s. "IT" in the row for 9729 puts the index
    // name into the first mark and the table name into the second, so rewording a text in another
    // order means reordering its letters too.
    const char* items;      // context items inserted, in order: digits of ErrorContextItem
};

// Context item letters: S server, U user, D database, T table, F field, I index, X extra text,
// O OS error number. A last letter x: the extra text, when there is one, follows the message
// after " - ", so a general message can say which of its limits was reached.
constexpr CodeEntry kCodes[] = {
    {0, "KAVORI_NONE", nullptr, ""},
    {8705, "KAVORI_BOF", "Beginning of table '%s' unexpectedly encountered", "T"},
    {8706, "KAVORI_EOF", "End of table '%s' unexpectedly encountered", "T"},
    {8708, "KAVORI_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", "T"},
    {8709, "KAVORI_NOCURRREC", "No current record in the table '%s'", "T"},
    {8710, "KAVORI_RECNOTFOUND", "Record not found in the table '%s'", "T"},
    {8711, "KAVORI_ENDOFBLOB", "End of blob data in the table '%s' reached prematurely", "T"},
    {8961, "KAVORI_HEADERCORRUPT", "Header information corrupt in the table '%s'", "T"},
    {8962, "KAVORI_FILECORRUPT", "Data record buffers corrupt in the table '%s'", "T"},
    {8963, "KAVORI_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", "T"},
    {8965, "KAVORI_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", "T"},
    {9217, "KAVORI_READERR", "Error reading from the table '%s'", "T"},
    {9218, "KAVORI_WRITEERR", "Error writing to the table '%s'", "T"},
    {9220, "KAVORI_FILEDELETEFAIL", "Cannot delete the table '%s'", "T"},
    {9221, "KAVORI_FILENOACCESS", "Error accessing header information for the table '%s'", "T"},
    {9477, "KAVORI_RECTOOBIG", "Maximum record size exceeded in the table '%s'", "T"},
    {9479, "KAVORI_TABLEFULL", "The table '%s' is full and cannot contain any more data", "T"},
    {9482, "KAVORI_INTERNALLIMIT", "Too many filters defined for the table '%s'", "T"},
    {9487, "KAVORI_INDEXLIMIT",
     "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table '%s'", "T"},
    {9492, "KAVORI_FLDLIMIT",
     "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in "
     "the table '%s'",
     "Tx"},
    {9494, "KAVORI_OPENBLOBLIMIT", "Too many blobs opened in the table '%s'", "T"},
    {9498, "KAVORI_BLOBLIMIT", "Too many blob fields or invalid blob block size specified for the table '%s'", "T"},
    {9729, "KAVORI_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", "IT"},
    {9730, "KAVORI_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value", "FT"},
    {9731, "KAVORI_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value", "FT"},
    {9732, "KAVORI_REQDERR", "A value must be provided for the field '%s' in the table '%s'", "FT"},
    {9985, "KAVORI_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", "FT"},
    {9993, "KAVORI_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again", "T"},
    {9998, "KAVORI_INVALIDBLOBOFFSET", "Invalid blob offset into the table '%s' specified", "T"},
    {10000, "KAVORI_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'",
     "FT"},
    {10006, "KAVORI_INVALIDVCHKSTRUCT",
     "Invalid default, min or max validity check, or expression specified for the field '%s' in the table '%s'",
     "FT"},
    {10010, "KAVORI_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'", "T"},
    {10015, "KAVORI_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", "T"},
    {10022, "KAVORI_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", "IT"},
    {10023, "KAVORI_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     "FIT"},
    {10026, "KAVORI_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", "IT"},
    {10027, "KAVORI_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", "IT"},
    {10029, "KAVORI_INVALIDBLOBLEN", "Invalid blob length in the table '%s'", "T"},
    {10030, "KAVORI_INVALIDBLOBHANDLE", "Invalid blob handle for the table '%s' specified", "T"},
    {10031, "KAVORI_TABLEOPEN", "The table '%s' is already in use", "T"},
    {10038, "KAVORI_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", "FT"},
    {10050, "KAVORI_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", "T"},
    {10051, "KAVORI_INVALIDFILTER", "Filter error for the table '%s' - %s", "TX"},
    {10055, "KAVORI_INVALIDINDEXDELETE", "The primary index cannot be removed from the table '%s'", "T"},
    {10241, "KAVORI_LOCKED", "The table '%s' is already locked by another user", "T"},
    {10242, "KAVORI_UNLOCKFAILED", "Cannot unlock table or record in the table '%s'", "T"},
    {10249, "KAVORI_LOCKTIMEOUT", "General lock failure with the table '%s'", "T"},
    {10253, "KAVORI_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", "T"},
    {10258, "KAVORI_RECLOCKFAILED", "Record in the table '%s' is in use by another user", "T"},
    {10498, "KAVORI_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", "T"},
    {10753, "KAVORI_NOTABLOB", "Invalid blob field '%s' specified for the table '%s'", "FT"},
    {10758, "KAVORI_NOTINITIALIZED", "The database engine is not initialized", ""},
    {11010, "KAVORI_OSENOENT", "Table '%s' does not exist", "T"},
    {11012, "KAVORI_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'",
     "T"},
    {11013, "KAVORI_OSEACCES", "Access denied to table '%s'", "T"},
    {11014, "KAVORI_OSEBADF", "Invalid operating system file handle for the table '%s'", "T"},
    {11016, "KAVORI_OSENOMEM",
     "There is insufficient operating system memory available for the current operation", ""},
    {11017, "KAVORI_OSEINVMEM", "Invalid length for the in-memory table '%s'", "T"},
    {11023, "KAVORI_OSENODEV", "Access denied to logical operating system device for the table '%s'", "T"},
    {11025, "KAVORI_OSENOTSAM", "The table '%s' has been moved", "T"},
    {11047, "KAVORI_OSUNKNOWN", "An unknown operating system error %s occurred with the table '%s'", "OT"},
    {11276, "KAVORI_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", "S"},
    {11279, "KAVORI_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the "
     "server log",
     "XS"},
    {11280, "KAVORI_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", "S"},
    {11281, "KAVORI_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not accepting new "
     "logins",
     "S"},
    {11282, "KAVORI_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of connections "
     "has been reached",
     "S"},
    {11283, "KAVORI_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is blocked", "S"},
    {11284, "KAVORI_REMOTECALLBACK", nullptr, ""},
    {11285, "KAVORI_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", "S"},
    {11286, "KAVORI_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the server", "S"},
    {11287, "KAVORI_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information provided is "
     "invalid",
     "S"},
    {11288, "KAVORI_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database server "
     "at '%s'",
     "UDS"},
    {11289, "KAVORI_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'", "US"},
    {11290, "KAVORI_REMOTEINVUSER", "The user name is either invalid or blank", ""},
    {11291, "KAVORI_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", "US"},
    {11292, "KAVORI_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", "US"},
    {11293, "KAVORI_REMOTEINVDB", "The database name or directory is either invalid or blank", ""},
    {11294, "KAVORI_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", "DS"},
    {11295, "KAVORI_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", "DS"},
    {11296, "KAVORI_REMOTEINVDBUSER", "The database user name is either invalid or blank", ""},
    {11297, "KAVORI_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'", "UDS"},
    {11298, "KAVORI_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'", "UDS"},
    {11299, "KAVORI_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'",
     "S"},
    {11300, "KAVORI_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", "TX"},
    {11301, "KAVORI_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", "TX"},
    {11949, "KAVORI_SQLPARSE", "SQL error - %s", "X"},
    {12035, "KAVORI_OLDVERSION", "The table '%s' is not the correct version", "T"},
    {12292, "KAVORI_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", "FIT"},
    {13060, "KAVORI_TABLEEXISTS", "The table '%s' already exists", "T"},
    {15001, "KAVORI_COMPRESS", "Error compressing data", ""},
    {15002, "KAVORI_UNCOMPRESS", "Error uncompressing data", ""},
    {15878, "KAVORI_CANNOTLOADLDDRV", "The language driver for the table '%s' is not available or installed", "T"},
};

// Used both for a code that has no row and for a row whose text is nullptr, such as 0 and 11284.
constexpr const char* kFallbackText = "An unknown error occurred";

// Scans the rows from the top and returns the first match, so the order of the rows does not
// matter for finding a code. The result points into the constant table and stays valid for the
// whole run; nullptr means the code has no row.
const CodeEntry* FindCode(uint16_t code) {
    for (const auto& e : kCodes)
        if (e.code == code) return &e;
    return nullptr;
}

// The details of the latest recorded error. All members belong to the same error, so they must be
// read and written under ContextLock.
struct ErrorContext {
    // The code passed to the last SetErrorContext, or 0 before the first one and after a clear.
    uint16_t code = 0;
    int32_t osError = 0;
    int32_t socketError = 0;
    // Indexed by ErrorContextItem values 0 to 6, from ecServer to ecExtraText. The two error
    // numbers have indexes 7 and 8 but live in the integers above, not here.
    std::string items[7];
};

// A function-local static is built on first use, so an error raised while other static objects are
// still being constructed finds a ready context.
ErrorContext& Context() {
    static ErrorContext context;
    return context;
}

// The mutex has to be recursive: RaiseEngineError holds it while GetEngineErrorMessage locks it
// again, and that calls GetErrorContextItem, which locks it a third time. With a plain mutex the
// first raise would block on itself.
std::recursive_mutex& ContextLock() {
    static std::recursive_mutex lock;
    return lock;
}

// One value per thread, so a raise picks up the number recorded by its own thread and needs no
// lock for it. Neither a raise nor ClearErrorContext resets it; it stays until the thread sets it
// again.
thread_local int32_t tLastSocketError = 0;

// Translates a letter from CodeEntry::items to the context value it stands for. An unknown letter
// gives an empty string, and no letter leads to the socket error number. A new letter needs a case
// here before a row can use it.
std::string ItemForLetter(char letter) {
    switch (letter) {
        case 'S': return GetErrorContextItem(ecServer);
        case 'U': return GetErrorContextItem(ecUser);
        case 'D': return GetErrorContextItem(ecDatabase);
        case 'T': return GetErrorContextItem(ecTable);
        case 'F': return GetErrorContextItem(ecField);
        case 'I': return GetErrorContextItem(ecIndex);
        case 'X': return GetErrorContextItem(ecExtraText);
        case 'O': return GetErrorContextItem(ecOSError);
        default: return {};
    }
}

}  // namespace

// Stops the build when a row is added or dropped without a matching change here, a reminder to
// keep the table and the enum in the header in step.
static_assert(sizeof(kCodes) / sizeof(kCodes[0]) == 92, "90 codes with messages plus 0 and 11284");

// Sets only the message and the code. The context members keep their defaults until
// RaiseKAVORIEngineError fills them in.
EKAVORIEngineError::EKAVORIEngineError(uint16_t code, std::string message)
    : rtl::EDatabaseError(std::move(message)), ErrorCode(code) {}

// Lets a caller hold the context over several look-ups, so that they all describe the same error.
// Each call needs one matching UnlockErrorContext on the same thread.
void LockErrorContext() { ContextLock().lock(); }
void UnlockErrorContext() { ContextLock().unlock(); }

void SetErrorContext(uint16_t code, int32_t osError, int32_t socketError, std::string_view server,
                     std::string_view user, std::string_view database, std::string_view table,
                     std::string_view field, std::string_view index, std::string_view extraText) {
    // The caller must already hold the context lock, as RaiseEngineError does; otherwise a reader
    // could see the new code beside old texts.
    ErrorContext& c = Context();
    c.code = code;
    c.osError = osError;
    c.socketError = socketError;
    // The order here must follow ErrorContextItem, since the position in this array becomes the
    // index in the context.
    const std::string_view texts[7] = {server, user, database, table, field, index, extraText};
    // The characters are copied, so the views need to stay valid only for this call. An empty view
    // overwrites the old text with an empty one, which keeps details of an earlier error from
    // showing up in this one.
    for (int i = 0; i < 7; ++i) c.items[i].assign(texts[i]);
}

// Like SetErrorContext, this runs under a lock held by the caller. The strings are emptied one by
// one, and the thread's own socket error is left alone.
void ClearErrorContext() {
    ErrorContext& c = Context();
    c.code = 0;
    c.osError = 0;
    c.socketError = 0;
    for (auto& s : c.items) s.clear();
}

void SetLastSocketError(int32_t error) { tLastSocketError = error; }
int32_t GetLastSocketError() { return tLastSocketError; }

// The look-ups take the (re-entrant) context lock too, so a reader on another thread never sees
// a context half written by a raise.
std::string GetErrorContextItem(int index) {
    // The result is a copy made under this guard, so it stays unchanged when a later raise
    // rewrites the context.
    std::lock_guard<std::recursive_mutex> guard(ContextLock());
    const ErrorContext& c = Context();
    if (index >= 0 && index <= 6) return c.items[index];
    // The two numbers are turned into decimal text on request, so "O" in a row can be inserted
    // like any other item. With no OS error the text is "0", not empty.
    if (index == ecOSError) return std::to_string(c.osError);
    if (index == ecSocketError) return std::to_string(c.socketError);
    return {};
}

std::string GetEngineErrorMessage(uint16_t code) {
    // Held for the whole formatting, so that the items inserted one after another come from the
    // same error, even when another thread wants to raise in between.
    std::lock_guard<std::recursive_mutex> guard(ContextLock());
    const CodeEntry* entry = FindCode(code);
    std::string result;
    // Handled apart from the normal path because there is no template to walk through. The context
    // plays no part in this result.
    if (entry == nullptr || entry->text == nullptr) {
        result = kFallbackText;
    } else {
        const char* items = entry->items;
        // Inserted values go straight to the result and are not scanned again, so a table name
        // that contains "%s" appears as it is and uses up no letter. For 9729 with index "ByName"
        // and table "orders" the result is: Duplicate key found in the index 'ByName' of the table
        // 'orders'.
        for (const char* p = entry->text; *p != '\0'; ++p) {
            // Looking at p[1] stays inside the string, because at the last character it is the
            // terminating zero. A '%' followed by anything else is copied as plain text.
            if (p[0] == '%' && p[1] == 's') {
                // When the letters run out before the marks do, the mark is removed and nothing is
                // put in its place.
                if (*items != '\0') result += ItemForLetter(*items++);
                // Steps onto the 's'; the loop's own increment then steps past it.
                ++p;
            } else {
                result += *p;
            }
        }
        // By now the letters that had a %s are used up, so what is left can be the trailing 'x'.
        // For 9492 the items are "Tx": 'T' fills the only mark, and a non-empty extra text such as
        // "250 fields" is added as " - 250 fields".
        if (*items == 'x') {
            const std::string detail = GetErrorContextItem(ecExtraText);
            if (!detail.empty()) result += " - " + detail;
        }
    }
    // The limit applies to the finished text, including inserted names and the added detail. The
    // prefix that RaiseKAVORIEngineError puts in front is not counted.
    if (result.size() > 254) result.resize(254);
    return result;
}

// Reports the last error recorded by whichever thread raised it, and still does so after the
// exception has been caught.
uint16_t GetLastEngineErrorCode() {
    std::lock_guard<std::recursive_mutex> guard(ContextLock());
    return Context().code;
}

// Needs no lock, because it reads only the constant table and not the context.
std::string GetEngineErrorName(uint16_t code) {
    const CodeEntry* entry = FindCode(code);
    return entry != nullptr ? entry->name : std::string();
}

// The code comes from the argument while the texts come from the context, so SetErrorContext must
// have run for the same error first. The lock must be held throughout, since the two numbers near
// the end are read from the context directly.
[[noreturn]] void RaiseKAVORIEngineError(uint16_t code) {
    EKAVORIEngineError error(code, "KAVORI Engine Error # " + std::to_string(code) + " " + GetEngineErrorMessage(code));
    // The exception gets its own copies, so a handler can read them after the lock is released and
    // after other errors have replaced the context.
    error.ErrorServer = GetErrorContextItem(ecServer);
    error.ErrorUser = GetErrorContextItem(ecUser);
    error.ErrorDatabase = GetErrorContextItem(ecDatabase);
    error.ErrorTable = GetErrorContextItem(ecTable);
    error.ErrorField = GetErrorContextItem(ecField);
    error.ErrorIndex = GetErrorContextItem(ecIndex);
    error.ErrorMessage = GetErrorContextItem(ecExtraText);
    error.OSErrorCode = Context().osError;
    error.SocketErrorCode = Context().socketError;
    throw error;
}

[[noreturn]] void RaiseEngineError(uint16_t code, std::string_view server, std::string_view user,
                                   std::string_view database, std::string_view table, std::string_view field,
                                   std::string_view index, std::string_view extraText) {
    // Both numbers are read before anything else can overwrite them.
    const int32_t socketError = GetLastSocketError();
    const int32_t osError = errno;
    // Held until the exception leaves this function; unwinding then releases it. No other raise
    // can change the context between filling it and copying it into the exception.
    std::lock_guard<std::recursive_mutex> guard(ContextLock());
    ClearErrorContext();
    SetErrorContext(code, osError, socketError, server, user, database, table, field, index, extraText);
    RaiseKAVORIEngineError(code);
}

uint16_t ExceptionErrorCode(const std::exception& e) {
    // The pointer form of dynamic_cast gives nullptr for a different type instead of throwing, so
    // other exceptions fall through to the general code.
    if (const auto* engineError = dynamic_cast<const EKAVORIEngineError*>(&e)) return engineError->ErrorCode;
    return KAVORI_OSUNKNOWN;
}

uint16_t ExceptionErrorCode(const std::exception_ptr& e) {
    // Must be tested first, because rethrowing an empty exception_ptr is undefined behaviour.
    if (!e) return KAVORI_OSUNKNOWN;
    try {
        // A stored exception can be examined only by throwing it again and catching it. Both
        // handlers return, so nothing escapes from here, not even a thrown value that is no
        // std::exception.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ExceptionErrorCode(ex);
    } catch (...) {
        return KAVORI_OSUNKNOWN;
    }
}

}  // namespace kavori
