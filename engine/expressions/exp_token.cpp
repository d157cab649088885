/*
 * Implements the nodes of an expression tree: their value buffers, their byte records, their
 * recycling through a process-wide pool, and walks over whole trees. Nodes point at their children
 * directly, and a node filled by Assign shares its source's children, remembering each as a
 * pointer plus the issue number the child had then. A shared counter gives a token a new number
 * when it is constructed and when it is reused, so FreeExpTokenTree can tell borrowed children
 * from owned ones. Records carry offsets instead of pointers, so offsets must be set before a
 * record is written, and links are made again after one is read. The tree walks keep their own
 * lists instead of recursing, so depth does not use up the call stack.
 */
#include "engine/expressions/exp_token.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "engine/storage/collation.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/utilities.h"

namespace kavori {

namespace {

// Counts every use of a token, whether new or recycled. Only uniqueness matters and no other data
// is published through it, so relaxed ordering is enough.
std::atomic<uint64_t> gTokenIssues{0};

// fetch_add returns the value before the addition, so the first number given out is 1, not 0.
uint64_t NextIssue() { return gTokenIssues.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TExpToken

TExpToken::TExpToken() : Issue_(NextIssue()) {
    // A fresh token asks for 251 bytes, which the 256-byte block rounds up.
    GrowZeroedBuffer(kExpTokenBufferBlock - 5, kExpTokenBufferBlock, Data, BufferSize);
}

// Gives back only the value buffer. Linked tokens are not released here; that is the work of
// FreeExpTokenTree.
TExpToken::~TExpToken() { GrowZeroedBuffer(0, kExpTokenBufferBlock, Data, BufferSize); }

// Brings a recycled token back to its blank state. Links are simply dropped, so owned children
// must have been released before. The pool flag and the issue number stay as they are;
// TPolicy::Reuse sets them once this has succeeded.
void TExpToken::Clear() {
    Text.clear();
    TokenClass = tcNone;
    Code = ecNone;
    OptimizeLevel = 0;
    CouldOptimize = 0;
    CouldOptimizeLevel = 0;
    EstimatedKeys = -1;
    EstimatedCost = -1;
    JoinKind = 0;
    JoinChecked = 0;
    ColumnName.clear();
    FieldNumber = 0;
    TableName.clear();
    SourceTable = nullptr;
    SubQuery = nullptr;
    // A token that once held a large value does not carry its buffer into the next use. With 4096
    // bytes the buffer is given up and the next test allocates a plain 256-byte block; with 256
    // bytes it is kept and only zeroed.
    if (BufferSize > kExpTokenBufferBlock) GrowZeroedBuffer(0, kExpTokenBufferBlock, Data, BufferSize);
    if (BufferSize == 0) {
        GrowZeroedBuffer(kExpTokenBufferBlock, kExpTokenBufferBlock, Data, BufferSize);
    } else {
        // The whole buffer is wiped, not just DataSize bytes, because a shortened value leaves old
        // bytes behind its end.
        std::memset(Data, 0, static_cast<size_t>(BufferSize));
    }
    IsNull = 0;
    IsParameter = 0;
    PartialLength = 0;
    NoCase = 0;
    DataType = 0;
    SubType = 0;
    DataSize = 0;
    Scale = 0;
    FromString = 0;
    SavedType = 0;
    SavedSubType = 0;
    SavedSize = 0;
    SavedScale = 0;
    Parent = nullptr;
    Left = nullptr;
    Right = nullptr;
    Third = nullptr;
    Arguments.clear();
    LeftOffset = 0;
    RightOffset = 0;
    ThirdOffset = 0;
    ArgumentsOffset = 0;
    WritePosition = 0;
    ReadPosition = 0;
    ClearBorrowed();
}

// Sizes go up in whole blocks: a request for 300 bytes gives 512. The check comes first so that a
// negative size never reaches the allocation.
void TExpToken::SetBufferSize(int32_t size) {
    if (size < 0) throw std::length_error("negative expression value buffer size");
    GrowZeroedBuffer(size, kExpTokenBufferBlock, Data, BufferSize);
}

// Sets the length of the value and grows the buffer only when it is too small. DataSize changes
// last, so if the allocation fails it still describes the old value. Shrinking leaves the bytes
// past the new end in place.
void TExpToken::SetDataSize(int32_t size) {
    if (size == DataSize) return;
    if (size < 0) throw std::length_error("negative expression value size");
    if (size > BufferSize) SetBufferSize(size);
    DataSize = size;
}

// Makes this token a shallow copy: texts and value bytes are its own, but the child pointers are
// those of the source. Links this token held before are overwritten without a release, so the
// caller must have dealt with them. Parent is copied too and still names the source's parent.
void TExpToken::Assign(const TExpToken& source) {
    if (&source == this) return;
    // Everything that can fail comes first, so a failure leaves this token as it was and never
    // holds the source's links without knowing they are borrowed.
    SetBufferSize(source.BufferSize);
    // Texts that fit the room this token's texts have are copied into it later, which cannot
    // fail; others are copied aside first.
    const bool textsFit = source.Text.size() <= Text.capacity() && source.ColumnName.size() <= ColumnName.capacity() &&
                          source.TableName.size() <= TableName.capacity();
    std::string text;
    std::string columnName;
    std::string tableName;
    if (!textsFit) {
        text = source.Text;
        columnName = source.ColumnName;
        tableName = source.TableName;
    }
    // Both lists are built here, while an allocation failure can still leave the token unchanged.
    // Further down they are only moved into place, which cannot fail.
    std::vector<TExpToken*> arguments = source.Arguments;
    std::vector<TBorrowedLink> borrowedArguments;
    borrowedArguments.reserve(arguments.size());
    for (const TExpToken* argument : arguments) borrowedArguments.push_back(Borrow(argument));

    if (textsFit) {
        Text = source.Text;
        ColumnName = source.ColumnName;
        TableName = source.TableName;
    } else {
        Text = std::move(text);
        ColumnName = std::move(columnName);
        TableName = std::move(tableName);
    }
    TokenClass = source.TokenClass;
    Code = source.Code;
    OptimizeLevel = source.OptimizeLevel;
    CouldOptimize = source.CouldOptimize;
    CouldOptimizeLevel = source.CouldOptimizeLevel;
    EstimatedKeys = source.EstimatedKeys;
    EstimatedCost = source.EstimatedCost;
    JoinKind = source.JoinKind;
    JoinChecked = source.JoinChecked;
    FieldNumber = source.FieldNumber;
    SourceTable = source.SourceTable;
    SubQuery = source.SubQuery;
    // Copies the full buffer rather than DataSize bytes; the SetBufferSize call at the top made
    // the room for it.
    if (source.BufferSize > 0) std::memcpy(Data, source.Data, static_cast<size_t>(source.BufferSize));
    IsNull = source.IsNull;
    IsParameter = source.IsParameter;
    PartialLength = source.PartialLength;
    NoCase = source.NoCase;
    DataType = source.DataType;
    SubType = source.SubType;
    DataSize = source.DataSize;
    Scale = source.Scale;
    FromString = source.FromString;
    SavedType = source.SavedType;
    SavedSubType = source.SavedSubType;
    SavedSize = source.SavedSize;
    SavedScale = source.SavedScale;
    Parent = source.Parent;
    // The links are the source's; remember them so a release of this token leaves them alone.
    BorrowedLeft_ = Borrow(source.Left);
    BorrowedRight_ = Borrow(source.Right);
    BorrowedArguments_ = std::move(borrowedArguments);
    Left = source.Left;
    Right = source.Right;
    Arguments = std::move(arguments);
}

// The pointer alone would not identify the child, because the pool hands the same object out again
// for other uses. The issue number ties the link to this one use.
TExpToken::TBorrowedLink TExpToken::Borrow(const TExpToken* token) {
    return token == nullptr ? TBorrowedLink{} : TBorrowedLink{token, token->Issue_};
}

// Tells whether the slot still holds the very token that was borrowed. If token A was borrowed at
// issue 7, then released and handed out again as issue 12, a slot pointing at A no longer matches
// and counts as owned. The slot is dereferenced, so it must point to an existing token.
bool TExpToken::Holds(const TExpToken* slot, const TBorrowedLink& link) {
    return slot != nullptr && slot == link.Token && slot->Issue_ == link.Issue;
}

// Forgets the borrow marks, which turns the same pointers into owned links that FreeExpTokenTree
// will release. The former owner must let go of them, or the children would be released twice.
void TExpToken::AdoptLinks() { ClearBorrowed(); }

bool TExpToken::BorrowsLinks() const {
    if (IsBorrowedLeft() || IsBorrowedRight()) return true;
    for (size_t i = 0; i < Arguments.size(); ++i) {
        if (IsBorrowedArgument(i)) return true;
    }
    return false;
}

void TExpToken::ClearBorrowed() {
    BorrowedLeft_ = {};
    BorrowedRight_ = {};
    BorrowedArguments_.clear();
}

// The list of marks may be shorter than the argument list. After two borrowed arguments,
// SetArgument(3, x) makes four slots but still two marks, so slots 2 and 3 count as owned.
bool TExpToken::IsBorrowedArgument(size_t index) const {
    return index < Arguments.size() && index < BorrowedArguments_.size() &&
           Holds(Arguments[index], BorrowedArguments_[index]);
}

// An index out of range and an empty slot both give nil, so a caller that must tell them apart has
// to look at the size of Arguments.
TExpToken* TExpToken::GetArgument(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= Arguments.size()) return nullptr;
    return Arguments[static_cast<size_t>(index)];
}

// Lengthens the list as needed, filling the gap with nil: index 2 on an empty list gives three
// slots, with 0 and 1 empty. A token already in the slot is replaced without being released, and
// the new token's Parent is not set.
void TExpToken::SetArgument(int32_t index, TExpToken* token) {
    if (index < 0) throw std::out_of_range("negative expression argument index");
    const auto slot = static_cast<size_t>(index);
    if (Arguments.size() <= slot) Arguments.resize(slot + 1, nullptr);
    Arguments[slot] = token;
}

// Compares this node alone; ExpTokenTreesEqual adds the children. Text, field number, source table
// and optimizer estimates play no part, so two nodes can match although these differ.
bool TExpToken::SameNode(const TExpToken& other) const {
    if (TokenClass != other.TokenClass || Code != other.Code) return false;
    if (!AnsiSameText(ColumnName, other.ColumnName) || !AnsiSameText(TableName, other.TableName)) return false;
    if (IsParameter != other.IsParameter || PartialLength != other.PartialLength || NoCase != other.NoCase)
        return false;
    // Type and size must agree before values are looked at, so a 2-byte 5 and a 4-byte 5 are
    // different nodes.
    if (DataType != other.DataType || SubType != other.SubType || DataSize != other.DataSize ||
        Scale != other.Scale)
        return false;
    // Only a constant's value belongs to its identity. For other classes the buffer contents are
    // ignored.
    if (TokenClass == tcConstant) {
        if (IsNull != other.IsNull) return false;
        if (DataSize > 0) {
            // A buffer too small for its own size cannot hold the value being compared.
            if (DataSize > BufferSize || DataSize > other.BufferSize) return false;
            if (CompareBytes(Data, other.Data, static_cast<size_t>(DataSize), false) != 0) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// TExpToken: wire form

namespace {

// Stores the low byte first whatever the processor's byte order, and needs no alignment. 300 (hex
// 12C) becomes the bytes 2C 01 00 00.
void StoreInt32LE(uint8_t* at, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    at[0] = static_cast<uint8_t>(bits);
    at[1] = static_cast<uint8_t>(bits >> 8);
    at[2] = static_cast<uint8_t>(bits >> 16);
    at[3] = static_cast<uint8_t>(bits >> 24);
}

// Each byte is widened to unsigned before the shift, so a high byte of 80 or more cannot run into
// the sign bit of an int. FF FF FF FF reads back as -1.
int32_t LoadInt32LE(const uint8_t* at) {
    const uint32_t bits = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                          static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
    return static_cast<int32_t>(bits);
}

// Every inconsistency found while writing or reading records ends in this one error. It never
// returns, so the code after a failed check may rely on that check.
[[noreturn]] void RaiseDamagedRecord() { RaiseEngineError(KAVORI_REMOTEINVREQUEST); }

// Size of a record whose texts and value take `variable` bytes.
int32_t RecordSizeOf(int64_t fixed, int64_t variable) {
    // Added in 64 bits, since several long texts together can pass the 32-bit limit even when each
    // one fits.
    const int64_t size = fixed + variable;
    if (size > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    return static_cast<int32_t>(size);
}

int32_t TextLength(const std::string& text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
    return static_cast<int32_t>(text.size());
}

}  // namespace

// Appends one item, a 4-byte length followed by its bytes, and moves WritePosition past it. A
// 2-byte item at position 10 puts its length in bytes 10 to 13 and its content in 14 and 15, and
// leaves the position at 16.
void TExpToken::WriteItem(int32_t length, const void* bytes, uint8_t*& buffer, int32_t& bufferSize) {
    if (length < 0 || WritePosition < 0) RaiseDamagedRecord();
    const int64_t end = static_cast<int64_t>(WritePosition) + 4 + length;
    if (end > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    GrowZeroedBuffer(static_cast<int32_t>(end), 1, buffer, bufferSize);
    StoreInt32LE(buffer + WritePosition, length);
    if (length > 0) std::memcpy(buffer + WritePosition + 4, bytes, static_cast<size_t>(length));
    WritePosition = static_cast<int32_t>(end);
}

// Must agree with what WriteRecord emits. With empty texts and no value that is 18 items: 18
// length words of 4 bytes plus 34 content bytes, 106 in all. An item added to the writer has to be
// counted here as well.
int32_t TExpToken::RecordSize() const {
    if (DataSize < 0 || DataSize > BufferSize) RaiseDamagedRecord();
    return RecordSizeOf(kRecordFixedSize,
                        static_cast<int64_t>(Text.size()) + static_cast<int64_t>(ColumnName.size()) + DataSize);
}

// Same rule for the linked form, which has 17 items: 68 bytes of lengths and 30 of content, 98 in
// all before texts and value.
int32_t TExpToken::LinkedRecordSize() const {
    if (DataSize < 0 || DataSize > BufferSize) RaiseDamagedRecord();
    return RecordSizeOf(kLinkedRecordFixedSize,
                        static_cast<int64_t>(Text.size()) + static_cast<int64_t>(ColumnName.size()) + DataSize);
}

namespace {

// Items 1 to 16, which both record forms share.
void WriteCommonItems(TExpToken& token, uint8_t*& buffer, int32_t& bufferSize) {
    // The order of these items is the format. ReadRecord takes them in the same sequence, so a
    // change here needs the same change there.
    uint8_t word[4];
    token.WriteItem(TextLength(token.Text), token.Text.data(), buffer, bufferSize);
    token.WriteItem(1, &token.TokenClass, buffer, bufferSize);
    token.WriteItem(1, &token.Code, buffer, bufferSize);
    token.WriteItem(1, &token.OptimizeLevel, buffer, bufferSize);
    token.WriteItem(TextLength(token.ColumnName), token.ColumnName.data(), buffer, bufferSize);
    const uint8_t fieldNumber[2] = {static_cast<uint8_t>(token.FieldNumber),
                                    static_cast<uint8_t>(token.FieldNumber >> 8)};
    token.WriteItem(2, fieldNumber, buffer, bufferSize);
    // The size goes out as an item of its own ahead of the value, although the value has its own
    // length word. The reader checks that the two agree before it grows its buffer.
    StoreInt32LE(word, token.DataSize);
    token.WriteItem(4, word, buffer, bufferSize);
    token.WriteItem(token.DataSize, token.Data, buffer, bufferSize);
    token.WriteItem(1, &token.IsNull, buffer, bufferSize);
    StoreInt32LE(word, token.PartialLength);
    token.WriteItem(4, word, buffer, bufferSize);
    token.WriteItem(1, &token.NoCase, buffer, bufferSize);
    token.WriteItem(1, &token.DataType, buffer, bufferSize);
    token.WriteItem(1, &token.SubType, buffer, bufferSize);
    token.WriteItem(1, &token.Scale, buffer, bufferSize);
    StoreInt32LE(word, token.LeftOffset);
    token.WriteItem(4, word, buffer, bufferSize);
    StoreInt32LE(word, token.RightOffset);
    token.WriteItem(4, word, buffer, bufferSize);
}

}  // namespace

// Writes this node only and returns the position just after it, where a next record can start. Of
// the arguments only their count and ArgumentsOffset are stored. The offset fields are written as
// they stand, so they must be set beforehand.
int32_t TExpToken::WriteRecord(uint8_t*& buffer, int32_t& bufferSize, int32_t position) {
    const int32_t size = RecordSize();
    if (Arguments.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
    // Room for the whole record at once, so the items do not grow the block one by one.
    if (static_cast<int64_t>(position) + size > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    GrowZeroedBuffer(position + size, 1, buffer, bufferSize);
    SetWritePosition(position);
    WriteCommonItems(*this, buffer, bufferSize);
    uint8_t word[4];
    StoreInt32LE(word, static_cast<int32_t>(Arguments.size()));
    WriteItem(4, word, buffer, bufferSize);
    StoreInt32LE(word, ArgumentsOffset);
    WriteItem(4, word, buffer, bufferSize);
    return WritePosition;
}

// Ends with ThirdOffset where the other form has an argument count and an argument offset.
// ReadRecord cannot read this form, as it would take ThirdOffset for the count.
int32_t TExpToken::WriteLinkedRecord(uint8_t*& buffer, int32_t& bufferSize, int32_t position) {
    const int32_t size = LinkedRecordSize();
    if (static_cast<int64_t>(position) + size > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    GrowZeroedBuffer(position + size, 1, buffer, bufferSize);
    SetWritePosition(position);
    WriteCommonItems(*this, buffer, bufferSize);
    uint8_t word[4];
    StoreInt32LE(word, ThirdOffset);
    WriteItem(4, word, buffer, bufferSize);
    return WritePosition;
}

// Looks at the next length without moving on. The limit is bufferSize - 4 rather than ReadPosition
// + 4, which could overflow; in a 20-byte buffer position 16 is accepted and 17 raises.
int32_t TExpToken::PeekItemLength(const uint8_t* buffer, int32_t bufferSize) const {
    if (buffer == nullptr || ReadPosition < 0 || bufferSize < 4 || ReadPosition > bufferSize - 4)
        RaiseDamagedRecord();
    const int32_t length = LoadInt32LE(buffer + ReadPosition);
    if (length < 0) RaiseDamagedRecord();
    return length;
}

// Copies the next item and steps over it. Both limits are tested before anything is copied, so on
// an error the destination and ReadPosition are unchanged. The item may be shorter than capacity;
// the result is its real length.
int32_t TExpToken::ReadItem(const uint8_t* buffer, int32_t bufferSize, void* destination, int32_t capacity) {
    const int32_t length = PeekItemLength(buffer, bufferSize);
    // PeekItemLength guarantees ReadPosition + 4 <= bufferSize.
    if (length > bufferSize - ReadPosition - 4 || length > capacity) RaiseDamagedRecord();
    if (length > 0) std::memcpy(destination, buffer + ReadPosition + 4, static_cast<size_t>(length));
    ReadPosition += 4 + length;
    return length;
}

namespace {

// Reads an item that must be exactly `size` bytes long.
void ReadFixedItem(TExpToken& token, const uint8_t* buffer, int32_t bufferSize, void* destination, int32_t size) {
    // The exact test matters because ReadItem alone would accept a shorter item and leave the rest
    // of the destination unset.
    if (token.PeekItemLength(buffer, bufferSize) != size) RaiseDamagedRecord();
    token.ReadItem(buffer, bufferSize, destination, size);
}

int32_t ReadInt32Item(TExpToken& token, const uint8_t* buffer, int32_t bufferSize) {
    uint8_t word[4];
    ReadFixedItem(token, buffer, bufferSize, word, 4);
    return LoadInt32LE(word);
}

void ReadTextItem(TExpToken& token, const uint8_t* buffer, int32_t bufferSize, std::string& text,
                  int32_t maxLength) {
    const int32_t length = token.PeekItemLength(buffer, bufferSize);
    // Checked before the resize, so a damaged length cannot cause a huge allocation: a length of
    // 1,000,000,000 in a 200-byte buffer raises at once.
    if (length > bufferSize - token.ReadPosition - 4 || length > maxLength) RaiseDamagedRecord();
    text.resize(static_cast<size_t>(length));
    token.ReadItem(buffer, bufferSize, text.data(), length);
}

}  // namespace

// Fills this token from the record at position and returns the position after it. Children come
// back only as offsets and empty argument slots; Left and Right are not touched. An error part way
// leaves the fields read so far changed, so the token must not be used as an expression then.
int32_t TExpToken::ReadRecord(const uint8_t* buffer, int32_t bufferSize, int32_t position) {
    SetReadPosition(position);
    ReadTextItem(*this, buffer, bufferSize, Text, std::numeric_limits<int32_t>::max());
    ReadFixedItem(*this, buffer, bufferSize, &TokenClass, 1);
    ReadFixedItem(*this, buffer, bufferSize, &Code, 1);
    ReadFixedItem(*this, buffer, bufferSize, &OptimizeLevel, 1);
    ReadTextItem(*this, buffer, bufferSize, ColumnName, static_cast<int32_t>(kMaxTokenNameLength));
    uint8_t fieldNumber[2];
    ReadFixedItem(*this, buffer, bufferSize, fieldNumber, 2);
    FieldNumber = static_cast<uint16_t>(fieldNumber[0] | fieldNumber[1] << 8);
    // Held back in a local until it is verified. Because the value must lie within the buffer,
    // adding 1 for the terminator cannot overflow either.
    const int32_t dataSize = ReadInt32Item(*this, buffer, bufferSize);
    // The value item follows; its length must be the size just read, and it must lie in the
    // buffer before the value buffer grows for it.
    if (dataSize < 0 || PeekItemLength(buffer, bufferSize) != dataSize ||
        dataSize > bufferSize - ReadPosition - 4)
        RaiseDamagedRecord();
    // One byte more than the value, so a text value always has its terminator.
    SetBufferSize(dataSize + 1);
    // Wipes what a longer earlier value leaves behind. Going from 10 bytes to 4 clears bytes 4 to
    // 9, so no old data follows the new value.
    if (DataSize > dataSize) std::memset(Data + dataSize, 0, static_cast<size_t>(DataSize - dataSize));
    DataSize = dataSize;
    ReadItem(buffer, bufferSize, Data, dataSize);
    Data[dataSize] = 0;
    ReadFixedItem(*this, buffer, bufferSize, &IsNull, 1);
    PartialLength = ReadInt32Item(*this, buffer, bufferSize);
    ReadFixedItem(*this, buffer, bufferSize, &NoCase, 1);
    ReadFixedItem(*this, buffer, bufferSize, &DataType, 1);
    ReadFixedItem(*this, buffer, bufferSize, &SubType, 1);
    ReadFixedItem(*this, buffer, bufferSize, &Scale, 1);
    LeftOffset = ReadInt32Item(*this, buffer, bufferSize);
    RightOffset = ReadInt32Item(*this, buffer, bufferSize);
    const int32_t count = ReadInt32Item(*this, buffer, bufferSize);
    ArgumentsOffset = ReadInt32Item(*this, buffer, bufferSize);
    // Every counted argument takes at least one record of its own after this one.
    if (count < 0 || count > (bufferSize - ReadPosition) / kRecordFixedSize) RaiseDamagedRecord();
    // A nil slot never counts as borrowed, so marks left from an earlier Assign have no effect on
    // this fresh list.
    Arguments.assign(static_cast<size_t>(count), nullptr);
    return ReadPosition;
}

// ---------------------------------------------------------------------------------------------
// TExpTokenStack

TExpTokenStack::TExpTokenStack() = default;

TExpTokenStack::~TExpTokenStack() = default;

void TExpTokenStack::Clear() { Pool_.Clear(); }

void TExpTokenStack::Lock() { Pool_.Lock(); }

void TExpTokenStack::Unlock() { Pool_.Unlock(); }

TExpToken* TExpTokenStack::Pop() { return Pool_.Pop(); }

void TExpTokenStack::Push(TExpToken*& token) { Pool_.Push(token); }

size_t TExpTokenStack::Count() { return Pool_.Count(); }

void TExpTokenStack::TPolicy::Reuse(TExpToken& token) {
    // Clearing may need a fresh 256-byte buffer; on failure the token stays pooled.
    token.Clear();
    token.Pooled_ = false;
    // From here on, links recorded during the token's earlier use no longer match in Holds, so a
    // slot that gets this token again is treated as its owner.
    token.Issue_ = NextIssue();
}

// Guards against a second release, which would put one token into the pool twice and hand it to
// two users. A debug build stops at the spot; otherwise the answer is false.
bool TExpTokenStack::TPolicy::Returning(TExpToken& token) {
    if (!token.Pooled_) return true;
#ifndef NDEBUG
    std::fprintf(stderr, "expression token %p released twice\n", static_cast<void*>(&token));
    std::abort();
#else
    return false;
#endif
}

// Set when the token has gone into the pool and cleared by Reuse. Returning relies on the flag
// being exact between the two.
void TExpTokenStack::TPolicy::Pooled(TExpToken& token) { token.Pooled_ = true; }

// ---------------------------------------------------------------------------------------------
// The process-wide pool

namespace {

TProcessPool<TExpTokenStack, TExpToken> gTokenPool;

}  // namespace

void InitExpTokenPool() { gTokenPool.Start(); }

void DoneExpTokenPool() { gTokenPool.Stop(); }

TExpTokenStack* ExpTokenPool() { return gTokenPool.Get(); }

TExpToken* NewExpToken() { return gTokenPool.New(); }

void ReleaseExpToken(TExpToken*& token) { gTokenPool.Release(token); }

// ---------------------------------------------------------------------------------------------
// Tree utilities

void FreeExpTokenTree(TExpToken*& root) {
    // Releases the root and everything it owns, and sets the caller's pointer to nil. Borrowed
    // children are skipped, as another token owns them. An owned node must hang from a single
    // parent, because a node reached twice would be released twice.
    if (root == nullptr) return;
    // A lone node (the usual value token) needs no walk: the release below, without its lists.
    if (root->IsLone()) {
        root->ClearBorrowed();
        ReleaseExpToken(root);
        root = nullptr;
        return;
    }
    // Walk node, then its owned children pushed Left, Right, Third, arguments; the order of
    // visits reversed is the depth-first release order (Left subtree, Right subtree, Third
    // subtree, argument subtrees in list order, node).
    TLocalList<TExpToken*> pending;
    // Nothing is released until the walk is complete: the borrow tests read the children's issue
    // numbers and the walk follows their links, both of which need tokens still in use.
    TLocalList<TExpToken*> visited;
    pending.push_back(root);
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        visited.push_back(node);
        if (node->Left != nullptr && !node->IsBorrowedLeft()) pending.push_back(node->Left);
        if (node->Right != nullptr && !node->IsBorrowedRight()) pending.push_back(node->Right);
        // Third has no borrow mark, so it is taken as owned whenever it is set.
        if (node->Third != nullptr) pending.push_back(node->Third);
        for (size_t i = 0; i < node->Arguments.size(); ++i) {
            if (node->Arguments[i] != nullptr && !node->IsBorrowedArgument(i)) pending.push_back(node->Arguments[i]);
        }
    }
    // For a node with Left A and Right B the walk visits node, B, A, so going backwards releases
    // A, B and then the node. Children go before their parent.
    for (auto it = visited.rbegin(); it != visited.rend(); ++it) {
        TExpToken* node = *it;
        // Released children leave their slots empty; borrowed ones are dropped as well, since
        // this node no longer exists to refer to them.
        node->Left = nullptr;
        node->Right = nullptr;
        node->Third = nullptr;
        std::fill(node->Arguments.begin(), node->Arguments.end(), nullptr);
        node->ClearBorrowed();
        ReleaseExpToken(node);
    }
    root = nullptr;
}

// Stops at the first node below the limit instead of measuring the whole tree. A comparison of two
// columns has 2 levels, so it is deeper than 1 but not deeper than 2; a nil tree has 0. Borrowed
// children count like owned ones.
bool ExpTokenTreeDeeperThan(const TExpToken* root, int32_t levels) {
    if (root == nullptr) return levels < 0;
    // A lone node (a column or a constant, the usual select-list item) needs no walk.
    if (root->IsLone()) return levels < 1;
    // Nodes still to visit, each with its level (the root is level 1).
    TLocalList<std::pair<const TExpToken*, int32_t>> pending;
    pending.emplace_back(root, 1);
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        if (level > levels) return true;
        for (const TExpToken* child : {node->Left, node->Right, node->Third}) {
            if (child != nullptr) pending.emplace_back(child, level + 1);
        }
        for (const TExpToken* argument : node->Arguments) {
            if (argument != nullptr) pending.emplace_back(argument, level + 1);
        }
    }
    return false;
}

bool ExpTokenTreesEqual(const TExpToken* a, const TExpToken* b) {
    // Pairs still to compare; every pair holds two non-nil nodes.
    std::vector<std::pair<const TExpToken*, const TExpToken*>> pending;
    // Queues a pair only when both sides exist. Two nils match with nothing left to compare, while
    // a single nil means the trees differ in shape.
    auto add = [&pending](const TExpToken* x, const TExpToken* y) {
        if (x == nullptr && y == nullptr) return true;
        if (x == nullptr || y == nullptr) return false;
        pending.emplace_back(x, y);
        return true;
    };
    if (!add(a, b)) return false;
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        // Children are compared slot by slot, so operand order counts: a + b does not equal b + a.
        if (!add(x->Left, y->Left)) return false;
        if (!add(x->Right, y->Right)) return false;
        if (x->Arguments.size() != y->Arguments.size()) return false;
        for (size_t i = 0; i < x->Arguments.size(); ++i) {
            if (!add(x->Arguments[i], y->Arguments[i])) return false;
        }
        if (!x->SameNode(*y)) return false;
    }
    return true;
}

// Returns the first column in reading order, or nil if there is none; for UPPER(a) = b that is a.
// Only operands and arguments of the classes listed are searched, and a node of another class ends
// its branch.
TExpToken* FindFirstColumnToken(TExpToken* root) {
    std::vector<TExpToken*> pending;
    if (root != nullptr) pending.push_back(root);
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        switch (node->TokenClass) {
            case tcUnary:
                if (node->Left != nullptr) pending.push_back(node->Left);
                break;
            case tcBinary:
                // Right goes below Left so that the Left subtree is searched first.
                if (node->Right != nullptr) pending.push_back(node->Right);
                if (node->Left != nullptr) pending.push_back(node->Left);
                break;
            case tcColumn:
                return node;
            case tcFunction:
            case tcExtPredicate:
                // Pushed last to first, because the list is taken from its end and the first
                // argument must be searched first.
                for (auto it = node->Arguments.rbegin(); it != node->Arguments.rend(); ++it) {
                    if (*it != nullptr) pending.push_back(*it);
                }
                break;
            default:
                break;
        }
    }
    return nullptr;
}

// Matches the whole name without regard to case: Sum gives fnSum, SUMX gives 0. Since 0 means no
// aggregate, no code in the table may be 0.
uint8_t AggregateCodeOfName(std::string_view name) {
    static constexpr std::pair<std::string_view, uint8_t> kAggregates[] = {
        {"SUM", fnSum}, {"RUNSUM", fnRunSum}, {"AVG", fnAvg},
        {"MIN", fnMin}, {"MAX", fnMax},       {"COUNT", fnCount},
    };
    for (const auto& [aggregate, code] : kAggregates) {
        if (AnsiSameText(name, aggregate)) return code;
    }
    return 0;
}

// Accepts only UPPER applied directly to a column. UPPER(a) qualifies, while UPPER of a constant
// or of a longer expression does not, and nil gives false.
bool IsUpperColumnToken(const TExpToken* token) {
    return token != nullptr && token->TokenClass == tcFunction && token->Code == fnUpper &&
           token->Arguments.size() == 1 && token->Arguments[0] != nullptr &&
           token->Arguments[0]->TokenClass == tcColumn;
}

bool IsTextSearchToken(const TExpToken* token) {
    return token != nullptr && token->TokenClass == tcFunction && token->Code == fnTextSearch;
}

}  // namespace kavori
