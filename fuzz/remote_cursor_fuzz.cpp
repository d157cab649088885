// Fuzz target for a remote cursor's reading of the replies that describe a table, a position,
// records and BLOBs.
//
// Input: one mode byte, then the replies a server sends. Bits 0-1 of the mode pick the server
// version (30300, 30500, 30800, 31100); bits 2-3 pick what the cursor does: 0 the open of a cursor
// (the table's headers, the position and the table's shape), 1 the field descriptors of a result
// (with computed-field trees from 30800), 2 the open and then next, next, prior and next records
// (record blocks), 3 the open and then the BLOB operations on the first BLOB field of the table
// (open, read, size, write, free, and a copy of the current record). The cursor is made first,
// its CREATECURSOR answered by a sound reply; the fuzzed replies follow on a socket pair that
// then ends. Every outcome must be the replies taken or an engine error: no crash, no leak, no
// large allocation, no copy past a buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/engine_session.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"

using namespace kavori;

namespace {

constexpr int64_t kVersions[] = {30300, 30500, 30800, 31100};

// A reply frame with result 0 and one int32 parameter.
void WriteHandleReply(int fd, int32_t handle) {
    uint8_t frame[18];
    StoreLE<int32_t>(frame, 18);
    StoreLE<int16_t>(frame + 4, 0);
    StoreLE<int32_t>(frame + 6, 8);
    StoreLE<int32_t>(frame + 10, 4);
    StoreLE<int32_t>(frame + 14, handle);
    if (write(fd, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) __builtin_trap();
}

// Records read through the record block, each at most the cursor's record size.
void ReadRecords(TDataCursor& cursor) {
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    for (const bool next : {true, true, false, true}) {
        if (next)
            cursor.GetNextRecord(record.data());
        else
            cursor.GetPriorRecord(record.data());
    }
}

// The BLOB operations on the first BLOB field of the cursor's list, its slot naming first block 1.
void UseBlob(TDataCursor& cursor) {
    uint16_t fieldNo = 0;
    TFieldDescImage desc{};
    for (uint16_t n = 1; n <= cursor.FieldCount() && fieldNo == 0; ++n) {
        cursor.GetFieldDesc(n, desc.data());
        if (desc[kFieldDescTypeOfs] == ftBlob) fieldNo = n;
    }
    if (fieldNo == 0) return;
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    const int32_t firstBlock = 1;
    cursor.PutField(fieldNo, record.data(), false, true, &firstBlock);
    int64_t size = 0;
    cursor.OpenBlob(fieldNo, record.data(), 2, false, true, size);
    // A guard after the bytes asked for shows a copy past them.
    uint8_t bytes[33] = {};
    bytes[32] = 0xA5;
    int64_t count = 0;
    cursor.GetBlob(fieldNo, record.data(), 0, bytes, 32, count, false);
    if (count < 0 || count > 32 || bytes[32] != 0xA5) __builtin_trap();
    cursor.GetBlobSize(fieldNo, record.data(), size, false);
    cursor.PutBlob(fieldNo, record.data(), 0, "xy", 2, false);
    cursor.FreeBlob(fieldNo, record.data(), false);
    cursor.CloneCurrentRecord(record.data());
    if (record.size() != cursor.RecordSize()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What a socket pair holds without a reader.
    if (size < 1 || size > 65536) return 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) __builtin_trap();
    WriteHandleReply(ends[1], 7);
    if (write(ends[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) __builtin_trap();
    // The client still writes its requests; it reads the end of the stream after the replies.
    shutdown(ends[1], SHUT_WR);

    TDataSession session;
    session.SetSessionType(true);
    session.SetLanMode(true);
    // A re-connection after a failed exchange is refused at once.
    session.RemoteAddress = "127.0.0.1";
    session.RemotePort = 1;
    session.AttachRemoteSocket(ends[0]);
    session.ServerVersion = kVersions[data[0] & 3];
    TDataDirectory* directory = session.OpenDirectory("Main", "", true);
    try {
        TDataCursor cursor(directory);
        if (cursor.GetRemoteHandle() != 7) __builtin_trap();
        const int reader = (data[0] >> 2) & 3;
        try {
            if (reader != 1) {
                cursor.SetTableName("T");
                cursor.Open();
                if (cursor.FieldCount() > 1024) __builtin_trap();
            }
            if (reader == 2) ReadRecords(cursor);
            if (reader == 3) UseBlob(cursor);
            if (reader == 1) {
                const int32_t handle = cursor.GetRemoteHandle();
                cursor.EnsureConnected();
                cursor.SetRequestCode(REQUEST_GETDATAHEADER);
                cursor.BeginRequest();
                cursor.AddRequestParam(&handle, sizeof handle);
                cursor.EndRequest();
                cursor.ExecuteRequest();
                cursor.ReadDescriptorsReply();
                if (cursor.FieldCount() > 1024) __builtin_trap();
            }
        } catch (const EKAVORIEngineError&) {
            // A failed open leaves the cursor closed.
            if (reader == 0 && cursor.IsOpen()) __builtin_trap();
        }
    } catch (const EKAVORIEngineError&) {
        // The create reply is sound: only a refused socket can fail it.
        __builtin_trap();
    }
    close(ends[1]);
    return 0;
}
