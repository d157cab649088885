// Engine error codes, the process-wide error context and the engine exception.
//
// Every failure inside the engine is raised through RaiseEngineError with a 16-bit code and
// seven context texts (server, user, database, table, field, index, extra text). The code
// table maps each code to a constant name and a message template whose %s placeholders are
// filled from the context.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/rtl/exceptions.h"

namespace kavori {

// Error codes (the group is the high byte).
enum : uint16_t {
    KAVORI_NONE = 0,
    KAVORI_BOF = 8705,
    KAVORI_EOF = 8706,
    KAVORI_KEYORRECDELETED = 8708,
    KAVORI_NOCURRREC = 8709,
    KAVORI_RECNOTFOUND = 8710,
    KAVORI_ENDOFBLOB = 8711,
    KAVORI_HEADERCORRUPT = 8961,
    KAVORI_FILECORRUPT = 8962,
    KAVORI_MEMOCORRUPT = 8963,
    KAVORI_INDEXCORRUPT = 8965,
    KAVORI_READERR = 9217,
    KAVORI_WRITEERR = 9218,
    KAVORI_FILEDELETEFAIL = 9220,
    KAVORI_FILENOACCESS = 9221,
    KAVORI_RECTOOBIG = 9477,
    KAVORI_TABLEFULL = 9479,
    KAVORI_INTERNALLIMIT = 9482,
    KAVORI_INDEXLIMIT = 9487,
    KAVORI_FLDLIMIT = 9492,
    KAVORI_OPENBLOBLIMIT = 9494,
    KAVORI_BLOBLIMIT = 9498,
    KAVORI_KEYVIOL = 9729,
    KAVORI_MINVALERR = 9730,
    KAVORI_MAXVALERR = 9731,
    KAVORI_REQDERR = 9732,
    KAVORI_OUTOFRANGE = 9985,
    KAVORI_PRIMARYKEYREDEFINE = 9993,
    KAVORI_INVALIDBLOBOFFSET = 9998,
    KAVORI_INVALIDFLDTYPE = 10000,
    KAVORI_INVALIDVCHKSTRUCT = 10006,
    KAVORI_INDEXNAMEREQUIRED = 10010,
    KAVORI_INVALIDPASSWORD = 10015,
    KAVORI_INVALIDINDEXNAME = 10022,
    KAVORI_INVALIDIDXDESC = 10023,
    KAVORI_INVALIDKEY = 10026,
    KAVORI_INDEXEXISTS = 10027,
    KAVORI_INVALIDBLOBLEN = 10029,
    KAVORI_INVALIDBLOBHANDLE = 10030,
    KAVORI_TABLEOPEN = 10031,
    KAVORI_INVALIDFIELDNAME = 10038,
    KAVORI_NOSUCHFILTER = 10050,
    KAVORI_INVALIDFILTER = 10051,
    KAVORI_INVALIDINDEXDELETE = 10055,
    KAVORI_LOCKED = 10241,
    KAVORI_UNLOCKFAILED = 10242,
    KAVORI_LOCKTIMEOUT = 10249,
    KAVORI_NEEDEXCLACCESS = 10253,
    KAVORI_RECLOCKFAILED = 10258,
    KAVORI_NOTSUFFTABLERIGHTS = 10498,
    KAVORI_NOTABLOB = 10753,
    KAVORI_NOTINITIALIZED = 10758,
    KAVORI_OSENOENT = 11010,
    KAVORI_OSEMFILE = 11012,
    KAVORI_OSEACCES = 11013,
    KAVORI_OSEBADF = 11014,
    KAVORI_OSENOMEM = 11016,
    KAVORI_OSEINVMEM = 11017,
    KAVORI_OSENODEV = 11023,
    KAVORI_OSENOTSAM = 11025,
    KAVORI_OSUNKNOWN = 11047,
    KAVORI_REMOTECOMMLOST = 11276,
    KAVORI_REMOTEUNKNOWN = 11279,
    KAVORI_REMOTECONNECT = 11280,
    KAVORI_REMOTENOLOGIN = 11281,
    KAVORI_REMOTEMAXCONNECT = 11282,
    KAVORI_REMOTEADDRESSBLOCK = 11283,
    KAVORI_REMOTECALLBACK = 11284,
    KAVORI_REMOTECALLBACKERR = 11285,
    KAVORI_REMOTEVERSION = 11286,
    KAVORI_REMOTEINVLOGIN = 11287,
    KAVORI_REMOTENOTAUTH = 11288,
    KAVORI_REMOTENOTADMIN = 11289,
    KAVORI_REMOTEINVUSER = 11290,
    KAVORI_REMOTENOUSER = 11291,
    KAVORI_REMOTEDUPUSER = 11292,
    KAVORI_REMOTEINVDB = 11293,
    KAVORI_REMOTENODB = 11294,
    KAVORI_REMOTEDUPDB = 11295,
    KAVORI_REMOTEINVDBUSER = 11296,
    KAVORI_REMOTENODBUSER = 11297,
    KAVORI_REMOTEDUPDBUSER = 11298,
    KAVORI_REMOTEINVREQUEST = 11299,
    KAVORI_IMPORTERROR = 11300,
    KAVORI_EXPORTERROR = 11301,
    KAVORI_SQLPARSE = 11949,
    KAVORI_OLDVERSION = 12035,
    KAVORI_SEARCHCOLREQD = 12292,
    KAVORI_TABLEEXISTS = 13060,
    KAVORI_COMPRESS = 15001,
    KAVORI_UNCOMPRESS = 15002,
    KAVORI_CANNOTLOADLDDRV = 15878,
};

// Indexes of the seven context texts.
enum ErrorContextItem : int {
    ecServer = 0,
    ecUser = 1,
    ecDatabase = 2,
    ecTable = 3,
    ecField = 4,
    ecIndex = 5,
    ecExtraText = 6,
    ecOSError = 7,
    ecSocketError = 8,
};

// The engine exception: code, OS and socket error numbers, the seven context texts, and the
// message "KAVORI Engine Error # <code> <text>".
class EKAVORIEngineError : public rtl::EDatabaseError {
public:
    EKAVORIEngineError(uint16_t code, std::string message);

    uint16_t ErrorCode = 0;
    int32_t OSErrorCode = 0;
    int32_t SocketErrorCode = 0;
    std::string ErrorServer;
    std::string ErrorUser;
    std::string ErrorDatabase;
    std::string ErrorTable;
    std::string ErrorField;
    std::string ErrorIndex;
    std::string ErrorMessage;
};

// Records the error in the context and throws EKAVORIEngineError. Never returns.
[[noreturn]] void RaiseEngineError(uint16_t code, std::string_view server = {}, std::string_view user = {},
                                   std::string_view database = {}, std::string_view table = {},
                                   std::string_view field = {}, std::string_view index = {},
                                   std::string_view extraText = {});

// Builds the engine exception from the current error context and throws it. Called by
// RaiseEngineError with the context lock held.
[[noreturn]] void RaiseKAVORIEngineError(uint16_t code);

// The message of `code` formatted with the current context, cut to 254 characters.
std::string GetEngineErrorMessage(uint16_t code);
// Context text 0..6, the OS (7) or socket (8) error number in decimal, else empty.
std::string GetErrorContextItem(int index);
// The code of the last raise (0 before any).
uint16_t GetLastEngineErrorCode();
// The error code carried by an engine exception; 11047 for any other exception.
uint16_t ExceptionErrorCode(const std::exception& e);
uint16_t ExceptionErrorCode(const std::exception_ptr& e);
// The constant name of `code` ("KAVORI_NONE" for 0), empty for a code not in the table.
std::string GetEngineErrorName(uint16_t code);

void LockErrorContext();
void UnlockErrorContext();
void SetErrorContext(uint16_t code, int32_t osError, int32_t socketError, std::string_view server,
                     std::string_view user, std::string_view database, std::string_view table,
                     std::string_view field, std::string_view index, std::string_view extraText);
void ClearErrorContext();

// The socket library's last error; the remote client sets it, RaiseEngineError reads it.
void SetLastSocketError(int32_t error);
int32_t GetLastSocketError();

}  // namespace kavori
