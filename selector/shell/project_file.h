// The .vrf project file without a window: the block format an in-memory table is saved in, the
// 64-byte header, the file of ten blocks, and the writer that replaces a file whole.
//
// A block: "Ver", the format version as a double (1.8), a signed 32-bit field count, per field its
// data size (32-bit), type code (16-bit), name length with the terminating zero (16-bit) and the
// name; then the records, each field in entry order: fixed-size values as a presence byte and
// data-size bytes (a null value as a zero byte and zero bytes), strings as a 32-bit length and the
// text with its zero (a null string as length 1 and one zero), BLOBs and memos as a 32-bit length
// and the content. No record count: the block ends with its last record. All integers are
// little-endian.
//
// Reading never trusts the bytes: every count, size and length is checked against the bytes left
// before it is used; a negative one, a name longer than 255 bytes, a header or block past the end
// of the file raise EProjectFileError "The data is incorrect". A record cut short ends its block
// with the rows before it. A block whose rows would take more memory than any project needs (many
// records of a byte or two each, every one a full row) is incorrect data too. A file is parsed
// whole before any table changes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace db {
class TdxMemData;
}  // namespace db

namespace selector {

// A project file that cannot be read or written, or holds damaged data.
class EProjectFileError : public rtl::Exception {
public:
    using Exception::Exception;
};

// The message of damaged data.
inline constexpr const char* kDataIncorrect = "The data is incorrect";

// ---- Blocks --------------------------------------------------------------------------------------

// The block of `table`: empty when the table is closed. Data fields only, in field order; a field
// of a type the format has no code for is left out.
std::string SaveMemDataToStream(db::TdxMemData& table);

// A block read against the fields of a table: per row, per field of the table its native value
// (nullopt: null, or no entry of the block matched the field).
struct TMemDataRows {
    // Per row, by the index of the table's field.
    std::vector<std::vector<std::optional<std::string>>> Rows;
};
// Parses a block for the fields of `table` (names compared without regard to case); the table is
// not changed.
TMemDataRows ParseMemDataStream(std::string_view block, const db::TdxMemData& table);
// Empties the table (opening it) and appends the rows; the table is left on its first row.
void LoadMemDataRows(db::TdxMemData& table, const TMemDataRows& rows);
// ParseMemDataStream, then LoadMemDataRows.
void LoadMemDataFromStream(db::TdxMemData& table, std::string_view block);

// ---- The file ------------------------------------------------------------------------------------

// The 64 bytes at the start of the file: sixteen signed 32-bit integers.
struct TVrfHeader {
    int32_t Version = 0;
    int32_t ProjectHeaderSize = 0;
    int32_t ProjectSummarySize = 0;
    int32_t UnitSize = 0;
    int32_t SystemSize = 0;
    int32_t PipeSize = 0;
    int32_t BranchPipeSize = 0;
    int32_t HRSize = 0;
    int32_t HeaderSize = 0;
    int32_t BranchSize = 0;
    int32_t BranchItemsSize = 0;
    // Never set by the program; a file's values are kept for the next write.
    std::array<int32_t, 5> Reserved{};
};
inline constexpr size_t kVrfHeaderBytes = 64;
// The version written; files of kVrfRefusedVersion or above are refused.
inline constexpr int32_t kVrfVersion = 2;
inline constexpr int32_t kVrfRefusedVersion = 3;

std::string EncodeVrfHeader(const TVrfHeader& header);
// "The data is incorrect" when fewer than 64 bytes are given.
TVrfHeader DecodeVrfHeader(std::string_view bytes);

// The ten blocks in file order, and the tables they belong to.
enum TVrfBlock {
    vbUnits,
    vbSystem,
    vbPipe,
    vbBranchPipe,
    vbBranch,
    vbHR,
    vbHeader,
    vbBranchItems,
    vbProjectHeader,
    vbProjectSummary,
    kVrfBlockCount
};
using TVrfTables = std::array<db::TdxMemData*, kVrfBlockCount>;

// The header's size field of a block.
int32_t& VrfBlockSize(TVrfHeader& header, TVrfBlock block);
int32_t VrfBlockSize(const TVrfHeader& header, TVrfBlock block);

// The file of the ten tables' blocks. `header` (its Reserved values kept) gets the version written
// and the blocks' sizes.
std::string BuildVrfFile(TVrfHeader& header, const TVrfTables& tables);

// A file read: its header, and the blocks when its version is one this program reads.
struct TVrfFile {
    TVrfHeader Header;
    // False when the version is kVrfRefusedVersion or above: no block was looked at.
    bool Readable = false;
    std::array<std::string_view, kVrfBlockCount> Blocks;
};
// Splits the file's bytes into header and blocks; sizes negative or past the end: "The data is
// incorrect". Bytes after the last block are ignored.
TVrfFile SplitVrfFile(std::string_view bytes);

// Reads the file's bytes into the ten tables: every block is parsed before the first table is
// loaded, so a damaged file changes none. Returns the file's header; the tables are untouched
// when it is not Readable.
TVrfFile ReadVrfTables(std::string_view bytes, const TVrfTables& tables);

// ---- Files ---------------------------------------------------------------------------------------

// The bytes of a project file that its header and blocks take (bytes past its last block are never
// read: a huge file of other data costs no memory); "<path>: <reason>" when it cannot be read.
std::string ReadVrfFileBytes(const std::string& path);

// Writes `bytes` as `path` so that the old file stays whole until the new one is complete: a
// temporary file in the same folder, written, flushed to the disk, given the old file's permission
// bits and renamed over it, the folder then flushed. On failure the temporary file is removed, the
// old file is untouched, and "<path>: <reason>" is raised. `failAfter` (a test seam): the write
// fails as a full disk does once that many bytes are written; -1 never.
void WriteFileAtomically(const std::string& path, std::string_view bytes, int64_t failAfter = -1);

}  // namespace selector
