// What the three files of a table (data, index and BLOB file) need of the shared open table that
// owns them and of its session. The table implements it once; this layer does not depend on the
// table class above it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kavori {

// A field descriptor as stored in the data file (768 bytes).
constexpr int32_t kDataFieldDescSize = 768;
using TFieldDescImage = std::array<uint8_t, kDataFieldDescSize>;

// The two bytes of a table scrambler key.
struct TScramblerKey {
    uint8_t Low = 0;
    uint8_t High = 0;
};

// The session settings the files read.
struct TTableSettings {
    int32_t RecordCacheSize = 16384;     // bytes of records cached per table
    int32_t RecordCacheCount = 8192;     // most records cached per table
    int32_t IndexCacheBytes = 16384;     // bytes of index pages cached per index (pages = bytes div 8192)
    int32_t BlobCacheSize = 32768;       // bytes of BLOB blocks cached per table
    int32_t BlobCacheCount = 8192;       // most BLOB blocks cached per table
    bool ForceBufferFlush = false;       // flush after writing headers, descriptors or emptying
    bool StrictChangeDetection = false;  // reads already hold the table's read lock: no read check on a miss
};

// Where the checks of a table's files write their findings, one line each.
using TVerifyLog = std::function<void(const std::string& line)>;

class TTableContext {
public:
    virtual ~TTableContext() = default;
    // Names for the context of raised errors.
    virtual std::string TableName() const = 0;
    virtual std::string DatabaseName() const = 0;
    // The key of the records, descriptors, index pages and BLOB blocks; none when the table is
    // not encrypted.
    virtual std::optional<TScramblerKey> EncryptionKey() const = 0;
    virtual TTableSettings Settings() const = 0;
    // The session's private directory, where temporary files live.
    virtual std::string PrivateDirectory() const = 0;
    // The table holds its transaction lock: nothing is written to make room in a cache.
    virtual bool HoldsTransactionLock() const = 0;
    // The table has written to its files since it was opened, and the call that records it.
    virtual bool HasWritten() const = 0;
    virtual void MarkWritten() = 0;
    // The table keeps its records in insertion order (it has no primary index): deleted slots
    // are never reused.
    virtual bool KeepsInsertionOrder() const = 0;
    // The table's shape: the field descriptors its data file parsed, position n at index n - 1.
    virtual std::span<const TFieldDescImage> Fields() const = 0;
};

}  // namespace kavori
