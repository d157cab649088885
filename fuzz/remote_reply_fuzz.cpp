// Fuzz target for the remote client's reading of a reply.
//
// Input: one mode byte (bit 0: the session runs compressed), then the bytes a server sends. They
// arrive through a socket pair whose far end closes after them. Receiving must end in a reply or
// engine error 11276 (and a closed connection); reading the reply's parameters one after another
// must end in engine error 15002. No crash, no leak, no large allocation.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "engine/core/engine_session.h"
#include "engine/storage/engine_error.h"

using namespace kavori;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What a socket pair holds without a reader.
    if (size < 1 || size > 65536) return 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) __builtin_trap();
    if (write(ends[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) __builtin_trap();
    close(ends[1]);

    TDataSession session;
    session.SetLanMode((data[0] & 1) == 0);
    session.AttachRemoteSocket(ends[0]);
    try {
        session.ReceiveReply();
    } catch (const EKAVORIEngineError& e) {
        if (e.ErrorCode != KAVORI_REMOTECOMMLOST || session.Connected) __builtin_trap();
        return 0;
    }
    const TRemoteBuffer& reply = session.ReplyFrame();
    if (reply.Header.TotalSize < 10 || reply.Header.TotalSize > kRemoteFrameLimit ||
        reply.Header.PayloadSize != reply.Header.TotalSize - 10)
        __builtin_trap();
    uint8_t into[256];
    for (;;) {
        const int32_t before = reply.Position;
        try {
            const int32_t length = session.ReadReplyParam(into, sizeof into);
            if (length < 0 || reply.Position != before + 4 + length || reply.Position > reply.Header.TotalSize)
                __builtin_trap();
        } catch (const EKAVORIEngineError& e) {
            if (e.ErrorCode != KAVORI_UNCOMPRESS || reply.Position != before) __builtin_trap();
            break;
        }
    }
    return 0;
}
