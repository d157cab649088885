// What a table of a remote session keeps of its files: the headers and counters the server's
// replies carry.
#include <vector>

#include "engine/core/data_table.h"
#include "engine/core/engine_session.h"
#include "engine/core/remote_client.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"

namespace kavori {

// Takes the parameters in the order the server wrote them and parses them all into locals first.
// The data, index and BLOB parts get theirs only after the header's size and field count passed,
// so a header refused here changes nothing in the table.
void TDataTable::ReadRemoteInfo(const TFrameParams& reply) {
    bool readOnly = ReadOnly;
    // An older server sends no such byte. Reading one anyway would take the attribute byte for it
    // and shift every later parameter.
    if (Session()->ServerVersion >= kReadOnlyFlagServerVersion) readOnly = reply.Value<uint8_t>() != 0;
    const bool attribute = reply.Value<uint8_t>() != 0;
    const std::span<const uint8_t> header = reply.Next();
    if (header.size() != static_cast<size_t>(kDataHeaderSize)) RaiseTableError(KAVORI_HEADERCORRUPT);
    const uint16_t count = LoadLE<uint16_t>(header.data() + dhFieldCount);
    // The count comes off the wire, so it is bounded before it sizes the vector.
    if (count > kMaxDataFields) RaiseTableError(KAVORI_HEADERCORRUPT);
    std::vector<TFieldDescImage> descs(count);
    for (TFieldDescImage& desc : descs) reply.Exact(desc.data(), desc.size());
    const std::span<const uint8_t> indexHeader = reply.Next();
    const std::span<const uint8_t> blobHeader = reply.Next();
    Data->ReadRemoteHeader(header, descs);
    Indexes->ReadRemoteHeader(indexHeader.data(), indexHeader.size());
    Blobs->ReadRemoteHeader(blobHeader);
    ReadOnlyAttribute = attribute;
    ReadOnly = readOnly || attribute;
}

// Reads all four counters before storing any: a negative index record count raises while both
// files still hold their old values.
void TDataTable::ReadRemoteCounters(const TFrameParams& reply) {
    const auto recordCount = reply.Value<int32_t>();
    const auto lastAutoInc = reply.Value<int32_t>();
    const auto lastUpdate = reply.Value<double>();
    const auto indexRecordCount = reply.Value<int32_t>();
    if (indexRecordCount < 0) RaiseTableError(KAVORI_HEADERCORRUPT);
    Data->ReadRemoteCounters(recordCount, lastAutoInc, lastUpdate);
    Indexes->ReadRemoteRecordCount(indexRecordCount);
}

}  // namespace kavori
