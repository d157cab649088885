/*
 * Turns in-memory tables into the bytes of a project file and back, and moves those bytes to and
 * from the disk. On the way out BuildVrfFile has SaveMemDataToStream make a block of each table
 * and puts the encoded header in front. On the way in ReadVrfTables splits the bytes by the
 * header's sizes, has ParseMemDataStream turn the blocks into rows and only then lets
 * LoadMemDataRows change the tables. Nothing but the header's size fields marks where a block
 * starts, so saving and loading must both walk TVrfBlock in the same order.
 */
#include "selector/shell/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/db/fields.h"
#include "platform/db/mem_data.h"
#include "platform/rtl/files.h"

namespace selector {

namespace {

// ---- Type codes of the block format -----------------------------------------------------------

constexpr int16_t kWideStringCode = 20;

// The block format's code of a field type; 0 for a type it has no code for.
int16_t TypeCode(db::TFieldType type) {
    using namespace db;
    // The codes are stored in files, so renumbering one would keep the fields of existing files
    // from matching. A new code also has to agree with IsLengthPrefixed about how
    // SaveMemDataToStream writes its values.
    switch (type) {
        case ftString: return 1;
        case ftSmallint: return 2;
        case ftInteger: return 3;
        case ftWord: return 4;
        case ftBoolean: return 5;
        case ftFloat: return 6;
        case ftCurrency: return 7;
        case ftBCD: return 8;
        case ftDate: return 9;
        case ftTime: return 10;
        case ftDateTime: return 11;
        case ftAutoInc: return 12;
        case ftBlob: return 13;
        case ftMemo: return 14;
        case ftGraphic: return 15;
        case ftFmtMemo: return 16;
        case ftParadoxOle: return 17;
        case ftDBaseOle: return 18;
        case ftTypedBinary: return 19;
        case ftWideString: return kWideStringCode;
        case ftLargeint: return 21;
        default: return 0;
    }
}

// Codes whose values are a 32-bit length and that many bytes: string and the BLOB types.
bool IsLengthPrefixed(int16_t code) {
    // Code 20, the wide string, lies outside the range: its values are stepped over as fixed-size
    // ones, which is how the writer stores them.
    return code == 1 || (code >= 13 && code <= 19);
}

// Whether a field is written to and read from a block: data fields of a type with a code.
bool IsStreamed(const db::TField& field) {
    // The writer and MatchField share this test, so a field left out on saving is not looked for
    // on loading either.
    return field.FieldKind == db::fkData && TypeCode(field.DataType) != 0;
}

[[noreturn]] void DataIncorrect() {
    throw EProjectFileError(kDataIncorrect);
}

// ---- Little-endian bytes ----------------------------------------------------------------------

void PutInt32(std::string& out, int32_t value) {
    // The lowest byte goes first: the value 2 is written as 02 00 00 00.
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

void PutInt16(std::string& out, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    out.push_back(static_cast<char>(bits & 0xFF));
    out.push_back(static_cast<char>(bits >> 8));
}

void PutDouble(std::string& out, double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

// Begins with the last byte, so the first one ends up lowest: the bytes 02 01 give (1 << 8) | 2 =
// 258. The cast to uint8_t keeps a byte of 0x80 or more from sign-extending over the bits gathered
// so far. The caller must have made sure that `count` bytes are there.
uint64_t GetBits(std::string_view bytes, int count) {
    uint64_t bits = 0;
    for (int i = count - 1; i >= 0; --i) bits = (bits << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
    return bits;
}

// A cursor over a block's bytes. A read that wants more bytes than are left is a short read: it
// fails and leaves the cursor at the end, as a stream does.
class TBlockReader {
public:
    explicit TBlockReader(std::string_view bytes) : Bytes(bytes) {}

    size_t Left() const { return Bytes.size() - Pos; }
    void Rewind() { Pos = 0; }
    bool Take(size_t count, std::string_view& out) {
        // Comparing with Left() instead of adding to Pos means a huge count cannot wrap around.
        // Pos never passes the end, so Left() cannot wrap either.
        if (count > Left()) {
            Pos = Bytes.size();
            return false;
        }
        out = Bytes.substr(Pos, count);
        Pos += count;
        return true;
    }
    bool Int32(int32_t& value) {
        std::string_view bytes;
        if (!Take(4, bytes)) return false;
        value = static_cast<int32_t>(static_cast<uint32_t>(GetBits(bytes, 4)));
        return true;
    }
    bool Int16(int16_t& value) {
        std::string_view bytes;
        if (!Take(2, bytes)) return false;
        value = static_cast<int16_t>(static_cast<uint16_t>(GetBits(bytes, 2)));
        return true;
    }
    bool Double(double& value) {
        std::string_view bytes;
        if (!Take(8, bytes)) return false;
        value = std::bit_cast<double>(GetBits(bytes, 8));
        return true;
    }

private:
    // A view and not a copy: the block has to outlive the reader and the pieces Take hands out.
    std::string_view Bytes;
    size_t Pos = 0;
};

// One field entry of a block's directory, and the table's field it fills (-1: skipped).
struct TEntry {
    // The size given by the file, which may differ from that of the table's field. It decides how
    // many bytes a fixed-size value takes from the block, while the field's own size decides how
    // many are kept.
    int32_t DataSize = 0;
    int16_t Code = 0;
    int Field = -1;
};

constexpr double kBlockVersion = 1.8;
// Fewest bytes of a directory entry: data size, type code and name length.
constexpr size_t kEntryBytes = 8;

// What the rows of one block may take in memory, parsed and then in their table: a record can be a
// single byte of the file but costs a row of every field of the table, so the bytes present do not
// bound it. Far above any project's block.
constexpr size_t kMaxBlockRowBytes = size_t{64} << 20;

// What one row of `table` takes at most: its values as parsed, and its record in the table.
size_t RowBytes(const db::TdxMemData& table) {
    // Starting from the size of the row's vector keeps the result above 0, and ParseMemDataStream
    // divides by it. The data size counts twice, once for the parsed string and once for the
    // record. BLOB contents need no allowance, as their bytes must be present in the block.
    size_t bytes = sizeof(std::vector<std::optional<std::string>>);
    for (int i = 0; i < table.FieldCount(); ++i)
        bytes += sizeof(std::optional<std::string>) + 2 * static_cast<size_t>(std::max(table.Fields(i)->DataSize(), 0));
    return bytes;
}

// The table's data field named `name` whose type has the entry's code; -1 when none.
int MatchField(const db::TdxMemData& table, std::string_view name, int16_t code) {
    // An entry with the wide string code counts as unmatched: its bytes are consumed but fill no
    // field.
    if (code == kWideStringCode) return -1;
    for (int i = 0; i < table.FieldCount(); ++i) {
        const db::TField& field = *table.Fields(i);
        // The type has to agree as well as the name, so a field whose type has changed since the
        // file was saved stays null instead of receiving bytes of another layout.
        if (IsStreamed(field) && TypeCode(field.DataType) == code && db::SameText(field.FieldName, name)) return i;
    }
    return -1;
}

}  // namespace

// ---- Blocks --------------------------------------------------------------------------------------

std::string SaveMemDataToStream(db::TdxMemData& table) {
    // An empty block gets size 0 in the header and parses to no rows, so after a load such a table
    // is open and empty, provided it has fields.
    if (!table.Active()) return {};
    std::vector<db::TField*> fields;
    for (int i = 0; i < table.FieldCount(); ++i)
        if (IsStreamed(*table.Fields(i))) fields.push_back(table.Fields(i));

    std::string out = "Ver";
    PutDouble(out, kBlockVersion);
    PutInt32(out, static_cast<int32_t>(fields.size()));
    for (const db::TField* field : fields) {
        // Field names are the program's own, far below the reader's limit.
        assert(field->FieldName.size() < 255);
        // A BLOB's length differs from record to record and stands before each value, so its entry
        // says 0. A string's entry does carry the field's size, but the reader goes by the length
        // in front of each value.
        PutInt32(out, field->IsBlob() ? 0 : field->DataSize());
        PutInt16(out, TypeCode(field->DataType));
        // A name of 254 characters gives 255 with its zero, the largest length ParseMemDataStream
        // accepts.
        PutInt16(out, static_cast<int16_t>(field->FieldName.size() + 1));
        out.append(field->FieldName);
        out.push_back('\0');
    }

    table.DisableControls();
    // Works on exceptions as well as on a normal return. The bookmark is taken before First moves
    // the table, and the position is restored before the controls are enabled again, so they do
    // not follow the walk through the records.
    struct TRestore {
        db::TdxMemData& Table;
        db::TBookmark Position;
        ~TRestore() {
            if (!Position.empty()) Table.GotoBookmark(Position);
            Table.EnableControls();
        }
    } restore{table, table.GetBookmark()};
    std::string value;
    for (table.First(); !table.Eof(); table.Next()) {
        for (const db::TField* field : fields) {
            if (field->IsBlob()) {
                // Null and empty content are both written as length 0, and both come back as null.
                value = field->IsNull() ? std::string() : field->AsString();
                PutInt32(out, static_cast<int32_t>(value.size()));
                out.append(value);
                continue;
            }
            // GetData fills this buffer with the native value, so it must have the field's full
            // size beforehand.
            value.assign(static_cast<size_t>(field->DataSize()), '\0');
            const bool present = field->GetData(value.data());
            if (field->DataType == db::ftString) {
                // The search stops at the end of the buffer should the text have no zero. "abc" is
                // written as length 4, the three letters and a zero; an empty string is written
                // just like a null one, as length 1 and a zero.
                const size_t length = present ? strnlen(value.data(), value.size()) : 0;
                PutInt32(out, static_cast<int32_t>(length + 1));
                out.append(value.data(), length);
                out.push_back('\0');
                continue;
            }
            // A null value's bytes are zero, whatever the buffer held.
            if (!present) std::fill(value.begin(), value.end(), '\0');
            out.push_back(present ? '\1' : '\0');
            out.append(value);
        }
    }
    return out;
}

TMemDataRows ParseMemDataStream(std::string_view block, const db::TdxMemData& table) {
    TMemDataRows result;
    TBlockReader reader(block);
    bool nullBytes = false;
    std::string_view bytes;
    if (reader.Take(3, bytes) && bytes == "Ver") {
        // The version read only tells that presence bytes come with the values.
        double version = 0;
        if (!reader.Double(version)) return result;
        nullBytes = true;
    } else {
        // Without the mark, the three bytes already belong to the field count. Fixed-size values
        // of such a block have no presence byte and are all taken as present.
        reader.Rewind();
    }

    int32_t count = 0;
    if (!reader.Int32(count)) return result;
    // Negative numbers raise, while bytes that merely run out end the parse with the rows
    // completed so far. The same distinction is made for the lengths further down.
    if (count < 0) DataIncorrect();
    std::vector<TEntry> entries;
    // The count is only what the file claims, so the reservation is capped by the entries that
    // could fit: a count of 1000000 with 80 bytes left reserves 80 / 8 = 10.
    entries.reserve(std::min<size_t>(static_cast<size_t>(count), reader.Left() / kEntryBytes));
    bool matched = false;
    for (int32_t i = 0; i < count; ++i) {
        TEntry entry;
        int16_t nameLength = 0;
        // A short read has moved the cursor to the end, so after this break the record loop finds
        // nothing left and no rows result.
        if (!reader.Int32(entry.DataSize) || !reader.Int16(entry.Code) || !reader.Int16(nameLength)) break;
        if (entry.DataSize < 0 || nameLength < 0 || nameLength > 255) DataIncorrect();
        if (!reader.Take(static_cast<size_t>(nameLength), bytes)) break;
        // For a name without a zero, find returns npos and substr keeps all of it.
        const std::string_view name = bytes.substr(0, bytes.find('\0'));
        entry.Field = MatchField(table, name, entry.Code);
        matched = matched || entry.Field >= 0;
        entries.push_back(entry);
    }
    // With no field matched, every record would become a row of nulls, so the block gives no rows
    // at all.
    if (!matched) return result;

    // For a table whose rows take 1024 bytes, 64 MiB allows 65536 rows.
    const size_t maxRows = kMaxBlockRowBytes / RowBytes(table);
    std::vector<std::optional<std::string>> row;
    while (reader.Left() > 0) {
        // A record of entries that take no bytes would repeat for ever: it ends the block.
        const size_t left = reader.Left();
        // Every slot starts as null for each record. Fields without an entry and the values
        // skipped below rely on this, or they would show the previous record's data.
        row.assign(static_cast<size_t>(table.FieldCount()), std::nullopt);
        for (const TEntry& entry : entries) {
            if (IsLengthPrefixed(entry.Code)) {
                int32_t length = 0;
                if (!reader.Int32(length)) return result;
                if (length < 0) DataIncorrect();
                if (!reader.Take(static_cast<size_t>(length), bytes)) return result;
                // Skipped only after its bytes were taken, so the cursor stands at the next
                // entry's value.
                if (entry.Field < 0) continue;
                const db::TField& field = *table.Fields(entry.Field);
                if (field.DataType == db::ftString) {
                    // The length includes the zero, so 1 means no text, and the field stays null.
                    if (length < 2) continue;
                    // The text up to its zero, cut to what the field holds.
                    const size_t size = static_cast<size_t>(field.DataSize());
                    std::string native(size, '\0');
                    // One byte is held back for the zero: with a data size of 5, "abcdef" is kept
                    // as "abcd" and a zero. When the text has no zero, find returns npos and the
                    // minimum is size - 1.
                    const std::string_view text = bytes.substr(0, std::min(bytes.find('\0'), size - 1));
                    native.replace(0, text.size(), text);
                    row[static_cast<size_t>(entry.Field)] = std::move(native);
                } else if (!bytes.empty()) {
                    row[static_cast<size_t>(entry.Field)] = std::string(bytes);
                }
                continue;
            }
            bool present = true;
            if (nullBytes) {
                if (!reader.Take(1, bytes)) return result;
                present = bytes[0] != '\0';
            }
            // A null value occupies its bytes too, so they are taken before its absence is acted
            // on.
            if (!reader.Take(static_cast<size_t>(entry.DataSize), bytes)) return result;
            if (entry.Field < 0 || !present) continue;
            // Fits the stored value to the field's size, since SetData later receives a bare
            // pointer. Surplus bytes are dropped and missing ones become zero: 2 stored bytes for
            // a 4-byte field are followed by two zeros.
            std::string native(bytes.substr(0, static_cast<size_t>(table.Fields(entry.Field)->DataSize())));
            native.resize(static_cast<size_t>(table.Fields(entry.Field)->DataSize()), '\0');
            row[static_cast<size_t>(entry.Field)] = std::move(native);
        }
        if (reader.Left() == left) break;
        // Tested before the row is added, so maxRows rows are accepted and one more raises.
        if (result.Rows.size() == maxRows) DataIncorrect();
        result.Rows.push_back(row);
    }
    return result;
}

void LoadMemDataRows(db::TdxMemData& table, const TMemDataRows& rows) {
    // A table without fields (its Data-folder table could not be opened) takes no rows.
    if (table.FieldCount() == 0) return;
    table.Close();
    table.Open();
    table.DisableControls();
    // Enables the controls on both ways out, the rethrow below included.
    struct TEnable {
        db::TdxMemData& Table;
        ~TEnable() { Table.EnableControls(); }
    } enable{table};
    try {
        for (const auto& row : rows.Rows) {
            table.Append();
            // A slot's index is the index of the table's field, so the rows must have been parsed
            // against a table with the same fields in the same order.
            for (size_t i = 0; i < row.size(); ++i) {
                if (!row[i]) continue;
                db::TField* field = table.Fields(static_cast<int>(i));
                if (field->IsBlob())
                    field->SetAsString(*row[i]);
                else
                    field->SetData(row[i]->data());
            }
            table.Post();
        }
    } catch (...) {
        // Abandons the record being appended; rows posted before it stay in the table.
        table.Cancel();
        throw;
    }
    table.First();
}

void LoadMemDataFromStream(db::TdxMemData& table, std::string_view block) {
    LoadMemDataRows(table, ParseMemDataStream(block, table));
}

// ---- The file ------------------------------------------------------------------------------------

namespace {

// The header's fields in their order in the file.
std::array<int32_t*, 16> HeaderFields(TVrfHeader& header) {
    // Returns pointers so that one list serves both encoding and decoding. The order is not that
    // of the blocks: the project header and summary sizes come second and third here, while their
    // blocks are the last two in the file.
    return {&header.Version,        &header.ProjectHeaderSize, &header.ProjectSummarySize, &header.UnitSize,
            &header.SystemSize,     &header.PipeSize,          &header.BranchPipeSize,     &header.HRSize,
            &header.HeaderSize,     &header.BranchSize,        &header.BranchItemsSize,    &header.Reserved[0],
            &header.Reserved[1],    &header.Reserved[2],       &header.Reserved[3],        &header.Reserved[4]};
}

}  // namespace

std::string EncodeVrfHeader(const TVrfHeader& header) {
    // HeaderFields hands out pointers to non-const fields, so it is given a copy of the const
    // header.
    TVrfHeader copy = header;
    std::string out;
    for (const int32_t* field : HeaderFields(copy)) PutInt32(out, *field);
    assert(out.size() == kVrfHeaderBytes);
    return out;
}

TVrfHeader DecodeVrfHeader(std::string_view bytes) {
    if (bytes.size() < kVrfHeaderBytes) DataIncorrect();
    TVrfHeader header;
    TBlockReader reader(bytes);
    // The size check above covers all sixteen reads of 4 bytes, so their results need no test.
    for (int32_t* field : HeaderFields(header)) reader.Int32(*field);
    return header;
}

int32_t& VrfBlockSize(TVrfHeader& header, TVrfBlock block) {
    switch (block) {
        case vbUnits: return header.UnitSize;
        case vbSystem: return header.SystemSize;
        case vbPipe: return header.PipeSize;
        case vbBranchPipe: return header.BranchPipeSize;
        case vbBranch: return header.BranchSize;
        case vbHR: return header.HRSize;
        case vbHeader: return header.HeaderSize;
        case vbBranchItems: return header.BranchItemsSize;
        case vbProjectHeader: return header.ProjectHeaderSize;
        case vbProjectSummary: return header.ProjectSummarySize;
        case kVrfBlockCount: break;
    }
    assert(false && "not a block of the project file");
    return header.Version;
}

int32_t VrfBlockSize(const TVrfHeader& header, TVrfBlock block) {
    // The cast only lets the switch above be shared; the field is read and not written through it.
    return VrfBlockSize(const_cast<TVrfHeader&>(header), block);
}

std::string BuildVrfFile(TVrfHeader& header, const TVrfTables& tables) {
    std::array<std::string, kVrfBlockCount> blocks;
    header.Version = kVrfVersion;
    size_t total = kVrfHeaderBytes;
    for (int b = 0; b < kVrfBlockCount; ++b) {
        // A missing table leaves its block empty, with size 0 in the header.
        if (tables[b] != nullptr) blocks[b] = SaveMemDataToStream(*tables[b]);
        // Sizes are stored as signed 32-bit integers. A block of 2147483648 bytes would come out
        // negative and be refused by SplitVrfFile.
        if (blocks[b].size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            throw EProjectFileError("The project is too large for a project file");
        VrfBlockSize(header, static_cast<TVrfBlock>(b)) = static_cast<int32_t>(blocks[b].size());
        total += blocks[b].size();
    }
    // Encoded after the loop, once all ten sizes are in the header.
    std::string file = EncodeVrfHeader(header);
    file.reserve(total);
    for (const std::string& block : blocks) file += block;
    return file;
}

TVrfFile SplitVrfFile(std::string_view bytes) {
    TVrfFile file;
    file.Header = DecodeVrfHeader(bytes);
    // The sizes of a refused version are not interpreted; the caller learns of it from Readable
    // being false.
    if (file.Header.Version >= kVrfRefusedVersion) return file;
    size_t at = kVrfHeaderBytes;
    for (int b = 0; b < kVrfBlockCount; ++b) {
        const int32_t size = VrfBlockSize(file.Header, static_cast<TVrfBlock>(b));
        // `at` starts at 64, which DecodeVrfHeader has made sure exists, and grows only by sizes
        // that passed this test, so the subtraction cannot wrap. In a file of 100 bytes the first
        // block may take up to 36, and if it does, the others must be 0.
        if (size < 0 || static_cast<size_t>(size) > bytes.size() - at) DataIncorrect();
        // The blocks are views into `bytes`, which must stay alive as long as they are used.
        file.Blocks[b] = bytes.substr(at, static_cast<size_t>(size));
        at += static_cast<size_t>(size);
    }
    file.Readable = true;
    return file;
}

TVrfFile ReadVrfTables(std::string_view bytes, const TVrfTables& tables) {
    TVrfFile file = SplitVrfFile(bytes);
    if (!file.Readable) return file;
    std::array<TMemDataRows, kVrfBlockCount> parsed;
    for (int b = 0; b < kVrfBlockCount; ++b)
        if (tables[b] != nullptr) parsed[b] = ParseMemDataStream(file.Blocks[b], *tables[b]);
    for (int b = 0; b < kVrfBlockCount; ++b)
        if (tables[b] != nullptr) LoadMemDataRows(*tables[b], parsed[b]);
    return file;
}

// ---- Files ---------------------------------------------------------------------------------------

namespace {

[[noreturn]] void FileError(const std::string& path, int error) {
    throw EProjectFileError(path + ": " + std::strerror(error));
}

}  // namespace

std::string ReadVrfFileBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) FileError(path, errno);
    std::string bytes;
    // Reads until `wanted` bytes are there or the file ends.
    const auto readUpTo = [&](size_t wanted) {
        char chunk[65536];
        while (bytes.size() < wanted) {
            // One read may return less than was asked for, hence the loop. Asking for no more than
            // is missing makes the size stop exactly at `wanted`, which the header test below
            // depends on.
            const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, wanted - bytes.size()));
            // A signal interrupted the read before any data came, so it is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Kept first, because close may change errno.
                const int error = errno;
                ::close(fd);
                FileError(path, error);
            }
            if (n == 0) return;
            bytes.append(chunk, static_cast<size_t>(n));
        }
    };
    readUpTo(kVrfHeaderBytes);
    // A file shorter than the header is returned as it is; DecodeVrfHeader raises once the bytes
    // are split.
    if (bytes.size() == kVrfHeaderBytes) {
        const TVrfHeader header = DecodeVrfHeader(bytes);
        size_t wanted = kVrfHeaderBytes;
        if (header.Version < kVrfRefusedVersion) {
            // Negative sizes count as 0 here and are left for SplitVrfFile to refuse. The sum is
            // only an upper limit: memory grows with the bytes actually read, not with the sizes
            // claimed.
            for (int b = 0; b < kVrfBlockCount; ++b)
                wanted += static_cast<size_t>(std::max(0, VrfBlockSize(header, static_cast<TVrfBlock>(b))));
        }
        readUpTo(wanted);
    }
    ::close(fd);
    return bytes;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, int64_t failAfter) {
    if (const int error = rtl::WriteFileAtomically(path, bytes, failAfter); error != 0) FileError(path, error);
}

}  // namespace selector
