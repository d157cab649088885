/*
 * Checks the byte forms of expression trees: the argument-list form, which is written and read
 * back, and the linked form, which is written here and read by a test helper. Trees are built by
 * hand or parsed, then written and compared with bytes assembled separately by PutRecord, or read
 * back and compared node by node. A tree with argument lists has to pass through
 * MoveArgumentsToLinks before the linked writer takes it, and LinksToArguments undoes that step.
 * Damaged blocks must end in an error code with no tree handed out. The fixture sets up the node
 * pool around every test, and a replaced operator new records the largest request while one test
 * watches.
 */
#include "engine/expressions/exp_wire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_parser.h"
#include "engine/expressions/exp_token.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "exp_wire_support.h"

#include "tests/common/engine_errors.h"

// The largest single request made through operator new while a test watches: bookkeeping of the
// reader must stay in proportion to the bytes it reads.
namespace {
// Both atomics are constant-initialised, so allocations made by other static initialisers before
// main can already consult them.
std::atomic<bool> gWatchAllocations{false};
std::atomic<size_t> gLargestAllocation{0};
}  // namespace

// Replaces the plain form for the whole test program. The default array and nothrow forms forward
// to it, so their requests are seen too; over-aligned requests take another overload and are not.
void* operator new(size_t size) {
    // Keeps the largest single request, not the sum: many small nodes leave the mark low, while
    // one oversized reserve raises it.
    if (gWatchAllocations.load(std::memory_order_relaxed) && size > gLargestAllocation.load(std::memory_order_relaxed))
        gLargestAllocation.store(size, std::memory_order_relaxed);
    // malloc(0) may return null without having failed, which would be taken for exhaustion here,
    // so at least one byte is asked for.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// The blocks come from malloc above, so free is the matching release.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Replaced together with operator new, since a block from malloc must not reach a library's own
// release routine.
void operator delete(void* block) noexcept { std::free(block); }
// The sized form has to end in free as well; the size is not needed because free finds the block
// from its address.
void operator delete(void* block, size_t) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace kavori {
namespace {

using namespace exp_testing;

// Each test gets its own pool of nodes, so nothing a test takes from it carries over into the next
// one.
class ExpWireTest : public ::testing::Test {
protected:
    void SetUp() override { InitExpTokenPool(); }
    // Runs after the test body has ended, when its local TExpTokenPtr variables have already given
    // their nodes back.
    void TearDown() override { DoneExpTokenPool(); }

    // The check for null is non-fatal because a function that returns a value cannot use ASSERT. A
    // null tree is therefore reported and still returned, and a caller that goes on to dereference
    // it needs its own ASSERT.
    TExpTokenPtr Parse(const std::string& text) {
        TExpressionParser parser(nullptr);
        TExpTokenPtr tree = parser.ParseFilter(text, "t");
        EXPECT_NE(tree, nullptr) << text;
        return tree;
    }
};

// ---- Tree builders ----

TExpToken* Column(const std::string& name) {
    // The node comes back as a raw pointer: the caller puts it into a TExpTokenPtr or hands it to
    // Binary or Node as a child, and it is then freed with that tree.
    TExpToken* t = NewExpToken();
    t->TokenClass = tcColumn;
    t->Text = name;
    // The name goes into both texts, so a column "a" adds two bytes to the fixed part of its
    // record: 106 + 1 + 1 = 108.
    t->ColumnName = name;
    return t;
}

TExpToken* IntConstant(int32_t value) {
    TExpToken* t = NewExpToken();
    t->TokenClass = tcConstant;
    t->Text = std::to_string(value);
    t->DataType = ftInt32;
    t->SetDataSize(4);
    // The value is copied in the machine's own byte order, as Int32Bytes does for the expected
    // side, so the two agree in the golden comparisons.
    std::memcpy(t->Data, &value, 4);
    return t;
}

// The new node takes over both operands, and freeing it frees them. The operands must be different
// nodes; NodeMetTwiceIsRefused passes the same one twice on purpose.
TExpToken* Binary(uint8_t code, const std::string& text, TExpToken* left, TExpToken* right) {
    TExpToken* t = NewExpToken();
    t->TokenClass = tcBinary;
    t->Code = code;
    t->Text = text;
    t->Left = left;
    t->Right = right;
    return t;
}

TExpToken* Node(uint8_t tokenClass, uint8_t code, const std::string& text, std::vector<TExpToken*> args) {
    TExpToken* t = NewExpToken();
    t->TokenClass = tokenClass;
    t->Code = code;
    t->Text = text;
    // A null entry stays in the list as an empty slot, so the arguments after it keep their index.
    t->Arguments = std::move(args);
    return t;
}

// ---- Expected bytes, spelled out item by item ----

struct Record {
    // Text and class are given for each record; everything else starts at the value a fresh node
    // is expected to have, so a golden test names only what differs.
    Record(std::string text, uint8_t tokenClass, uint8_t code = 0) : Text(std::move(text)), Class(tokenClass), Code(code) {}
    Record& Column(const std::string& name, uint16_t field = 0) {
        ColumnName = name;
        FieldNumber = field;
        return *this;
    }
    // Only the bytes are given; PutRecord derives the separate size item from them, so the two
    // cannot disagree in expected data.
    Record& Constant(Bytes value, uint8_t type) {
        Value = std::move(value);
        DataType = type;
        return *this;
    }
    Record& Type(uint8_t type) {
        DataType = type;
        return *this;
    }
    // Offsets count from the start of the whole block, not from the record that holds them.
    Record& Links(int32_t left, int32_t right) {
        LeftOffset = left;
        RightOffset = right;
        return *this;
    }
    // Argument-list form: count and offset of the arguments. Linked form: Count is ThirdOffset.
    Record& Args(int32_t count, int32_t offset) {
        Count = count;
        ArgumentsOffset = offset;
        return *this;
    }

    // The fields stand in the order they are written, with one addition: the size of Value goes
    // out as an item of its own just before the value.
    std::string Text;
    uint8_t Class = 0;
    uint8_t Code = 0;
    uint8_t Optimize = 0;
    std::string ColumnName;
    uint16_t FieldNumber = 0;
    Bytes Value;
    uint8_t IsNull = 0;
    int32_t PartialLength = 0;
    uint8_t NoCase = 0;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint8_t Scale = 0;
    // Zero means no link. That is unambiguous because position 0 belongs to the root, which is no
    // node's child.
    int32_t LeftOffset = 0;
    int32_t RightOffset = 0;
    int32_t Count = 0;
    // Only the argument-list form writes this one; PutRecord leaves it out for the linked form.
    int32_t ArgumentsOffset = 0;
};

void PutWord(Bytes& out, int32_t value) {
    // Lowest byte first whatever the machine: 323 is 0x143 and gives 43 01 00 00. The cast to
    // unsigned makes the shift well defined for negative values, so -1 gives four FF bytes.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
}

void PutItem(Bytes& out, const void* bytes, size_t length) {
    // Every item is a four-byte length followed by that many bytes. An empty item is therefore
    // still four zero bytes, and a null pointer is fine for it because nothing is copied.
    PutWord(out, static_cast<int32_t>(length));
    const auto* p = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), p, p + length);
}

// A number is wrapped as an item too and takes eight bytes: its length word, which is 4, and then
// the value.
void PutWordItem(Bytes& out, int32_t value) {
    Bytes word;
    PutWord(word, value);
    PutItem(out, word.data(), 4);
}

// The 18 items need 18 * 4 = 72 bytes of length words and 34 bytes of fixed-size values, 106
// before text, column name and value are added. The linked form drops the last item of 8 bytes,
// which leaves 98. The order here is the format itself, so moving a line changes every expected
// block.
void PutRecord(Bytes& out, const Record& r, bool linked) {
    PutItem(out, r.Text.data(), r.Text.size());
    PutItem(out, &r.Class, 1);
    PutItem(out, &r.Code, 1);
    PutItem(out, &r.Optimize, 1);
    PutItem(out, r.ColumnName.data(), r.ColumnName.size());
    // The low byte goes first, so field 0x0102 is written as 02 01.
    const uint8_t field[2] = {static_cast<uint8_t>(r.FieldNumber), static_cast<uint8_t>(r.FieldNumber >> 8)};
    PutItem(out, field, 2);
    // The value's length appears twice, here as a number and again as the length word of the next
    // item. The reader refuses a block where the two differ, as one of the damage cases shows.
    PutWordItem(out, static_cast<int32_t>(r.Value.size()));
    PutItem(out, r.Value.data(), r.Value.size());
    PutItem(out, &r.IsNull, 1);
    PutWordItem(out, r.PartialLength);
    PutItem(out, &r.NoCase, 1);
    PutItem(out, &r.DataType, 1);
    PutItem(out, &r.SubType, 1);
    PutItem(out, &r.Scale, 1);
    PutWordItem(out, r.LeftOffset);
    PutWordItem(out, r.RightOffset);
    PutWordItem(out, r.Count);
    if (!linked) PutWordItem(out, r.ArgumentsOffset);
}

Bytes Int32Bytes(int32_t value) {
    Bytes b(4);
    std::memcpy(b.data(), &value, 4);
    return b;
}

// The item lengths of the records laid out from position 0, in order.
std::vector<int32_t> ItemLengths(const Bytes& bytes) {
    // The walk believes each length it meets, so it needs a block that a writer produced. It runs
    // across record borders and stops when fewer than four bytes remain.
    std::vector<int32_t> lengths;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        int32_t length;
        std::memcpy(&length, bytes.data() + at, 4);
        lengths.push_back(length);
        at += 4 + static_cast<size_t>(length);
    }
    return lengths;
}

using testing::ErrorCodeOf;

// Reads the bytes back; 0 on success (the tree equal to `expected` when given), else the code.
uint16_t ReadBack(const Bytes& bytes, TExpTokenPtr* out = nullptr) {
    // Starts as null so that the check after an error can tell that the reader handed out no
    // partial tree.
    TExpToken* root = nullptr;
    const uint16_t code = ErrorCodeOf([&] { ReadExpTokenTree(bytes.data(), static_cast<int32_t>(bytes.size()), root); });
    if (code != 0) {
        EXPECT_EQ(root, nullptr);
        return code;
    }
    // Takes ownership at once: when the caller did not ask for the tree, it is freed on return,
    // which matters for the loops that read thousands of altered blocks.
    TExpTokenPtr tree(root);
    if (out != nullptr) *out = std::move(tree);
    return 0;
}

void CollectNodes(const TExpToken* root, std::set<const TExpToken*>& nodes) {
    // An explicit stack replaces recursion. Null children are pushed like the others and dropped
    // when popped. Visited nodes are not skipped, so the input must be free of cycles.
    std::vector<const TExpToken*> pending{root};
    while (!pending.empty()) {
        const TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        nodes.insert(node);
        pending.push_back(node->Left);
        pending.push_back(node->Right);
        pending.push_back(node->Third);
        for (const TExpToken* a : node->Arguments) pending.push_back(a);
    }
}

bool LinkedTreesEqual(const TExpToken* a, const TExpToken* b) {
    // With at least one side null, the two are equal only if both are.
    if (a == nullptr || b == nullptr) return a == b;
    // The comparison is repeated at every node and follows Third as well, so a difference below
    // any of the three links is found. It recurses, which suits the short parsed trees it is used
    // on.
    return ExpTokenTreesEqual(a, b) && LinkedTreesEqual(a->Left, b->Left) && LinkedTreesEqual(a->Right, b->Right) &&
           LinkedTreesEqual(a->Third, b->Third);
}

// ---- Golden bytes ----

TEST_F(ExpWireTest, IntegerConstantRecordIs111Bytes) {
    TExpTokenPtr five(IntConstant(5));
    const Bytes bytes = Written(five.get());
    ASSERT_EQ(bytes.size(), 111u);
    // The 18 length words take 72 bytes and the lengths listed here add up to 39, which gives the
    // 111. The 0 is the empty column name, and the 4, 4 after the 2 are the size item and the
    // value itself.
    EXPECT_EQ(ItemLengths(bytes), (std::vector<int32_t>{1, 1, 1, 1, 0, 2, 4, 4, 1, 4, 1, 1, 1, 1, 4, 4, 4, 4}));
    Bytes expected;
    PutRecord(expected, Record("5", tcConstant).Constant(Int32Bytes(5), ftInt32), false);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(five->RecordSize(), 111);
    // Shorter by exactly one number item, 4 + 4 bytes, because the linked record has no argument
    // offset.
    EXPECT_EQ(five->LinkedRecordSize(), 103);
}

TEST_F(ExpWireTest, SumGoldenBytesInBothForms) {
    TExpTokenPtr sum(Binary(opAdd, "+", Column("a"), Column("b")));
    // Root: 72 + 1 + 34 = 107 bytes; a column record: 72 + 1 + 1 + 34 = 108.
    Bytes expected;
    // Left follows the root directly at 107, and Right follows the whole of Left at 107 + 108 =
    // 215.
    PutRecord(expected, Record("+", tcBinary, opAdd).Links(107, 215),
              false);
    PutRecord(expected, Record("a", tcColumn).Column("a"), false);
    PutRecord(expected, Record("b", tcColumn).Column("b"), false);
    const Bytes bytes = Written(sum.get());
    EXPECT_EQ(bytes, expected);
    // The writer leaves the offsets it computed in the nodes themselves. They are checked here,
    // while the argument-list form is still the last one written.
    EXPECT_EQ(sum->LeftOffset, sum->RecordSize());
    EXPECT_EQ(sum->RightOffset, sum->RecordSize() + sum->Left->RecordSize());

    // Linked: 68 + 1 + 30 = 99 for the root, 100 per column.
    Bytes linked;
    // The same layout with the shorter records: Left at 99, Right at 99 + 100 = 199.
    PutRecord(linked, Record("+", tcBinary, opAdd).Links(99, 199), true);
    PutRecord(linked, Record("a", tcColumn).Column("a"), true);
    PutRecord(linked, Record("b", tcColumn).Column("b"), true);
    EXPECT_EQ(Written(sum.get(), true), linked);
}

TEST_F(ExpWireTest, FunctionCallGoldenBytesInBothForms) {
    // SUBSTRING(a FROM 2 FOR 3).
    TExpToken* a = Column("a");
    // Two different bytes, so that a swapped byte order would show in the golden comparison.
    a->FieldNumber = 0x0102;
    TExpTokenPtr call(Node(tcFunction, fnSubstring, "SUBSTRING", {a, IntConstant(2), IntConstant(3)}));
    call->DataType = ftString;
    // Root 72 + 9 + 34 = 115; a 108; each constant 111.
    Bytes expected;
    // Arguments are not reached through links: the root gives their count, 3, and the offset of
    // the first, 115, and their records follow one another from there.
    PutRecord(expected,
              Record("SUBSTRING", tcFunction, fnSubstring).Type(ftString).Args(3, 115),
              false);
    PutRecord(expected, Record("a", tcColumn).Column("a", 0x0102), false);
    PutRecord(expected, Record("2", tcConstant).Constant(Int32Bytes(2), ftInt32), false);
    PutRecord(expected, Record("3", tcConstant).Constant(Int32Bytes(3), ftInt32), false);
    EXPECT_EQ(Written(call.get()), expected);

    // Linked: Left a, Right 2, and 2's Right 3. Root 68 + 9 + 30 = 107; a 100; constants 103.
    MoveArgumentsToLinks(call.get());
    // The rewrite moves the nodes out of the list rather than copying them, so the tree still
    // holds four nodes afterwards.
    EXPECT_TRUE(call->Arguments.empty());
    Bytes linked;
    // Left is at 107, right behind the root, and Right at 107 + 100 = 207.
    PutRecord(linked,
              Record("SUBSTRING", tcFunction, fnSubstring).Type(ftString).Links(107, 207),
              true);
    PutRecord(linked, Record("a", tcColumn).Column("a", 0x0102), true);
    // This record starts at 207 and takes 103 bytes, so the 3 chained to its Right is at 310. Its
    // Left stays 0.
    PutRecord(linked,
              Record("2", tcConstant).Constant(Int32Bytes(2), ftInt32).Links(0, 310),
              true);
    PutRecord(linked, Record("3", tcConstant).Constant(Int32Bytes(3), ftInt32), true);
    EXPECT_EQ(Written(call.get(), true), linked);
}

TEST_F(ExpWireTest, NilTreesWriteAndReadNothing) {
    uint8_t* buffer = nullptr;
    EXPECT_EQ(WriteExpTokenTree(nullptr, buffer), 0);
    EXPECT_EQ(WriteExpTokenTreeLinked(nullptr, buffer), 0);
    EXPECT_EQ(buffer, nullptr);
    // A marker that is never dereferenced. Reading nothing must leave the caller's pointer as it
    // was, which a null start value could not show.
    TExpToken* root = reinterpret_cast<TExpToken*>(0x1);
    EXPECT_EQ(ReadExpTokenTree(nullptr, 100, root), 0);
    const uint8_t byte = 0;
    // A real buffer of size 0 counts as nothing to read, just like a null buffer with a size.
    EXPECT_EQ(ReadExpTokenTree(&byte, 0, root), 0);
    EXPECT_EQ(root, reinterpret_cast<TExpToken*>(0x1));
    EXPECT_EQ(CopyExpTokenTree(nullptr), nullptr);
}

// ---- Round trips ----

TEST_F(ExpWireTest, ParsedTreesRoundTripThroughBothForms) {
    const char* texts[] = {
        "a + b",
        "Name = 'Smith' AND NOT (Qty > 10 OR Price <= 2.5)",
        "-Qty * 3 <> Price / 2",
        "Name LIKE 'Sm%' OR Name NOT LIKE '%x'",
        "Qty IN (1, 2, 3) AND Code NOT IN ('a', 'b')",
        "Qty BETWEEN 1 AND 10 OR Qty NOT BETWEEN 20 AND 30",
        "SUBSTRING(Name FROM 2 FOR 3) = 'mi'",
        "UPPER(Name) = 'X' AND LOWER(Name) = 'x'",
        "TRIM(BOTH ' ' FROM Name) = 'a' AND POS('a' IN Name) > 0",
        "REPLACE('a' WITH 'b' IN Name) = 'bb'",
        "CAST(Qty AS VARCHAR(10)) = '5' AND CAST(Price AS NUMERIC(10, 2)) > 1",
        "EXTRACT(YEAR FROM Born) = 2001 AND ABS(Qty) > ROUND(Price TO 2)",
        "IF(Qty > 1, 'many', 'one') = 'many'",
        "Name IS NULL OR Qty IS NOT NULL",
        "Name = ''",
        "Name || 'x' = 'ax'",
    };
    // The argument-list form is tested first on each tree because MoveArgumentsToLinks later
    // changes the same tree in place.
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TExpTokenPtr tree = Parse(text);
        ASSERT_NE(tree, nullptr);
        const Bytes bytes = Written(tree.get());
        TExpTokenPtr back;
        ASSERT_EQ(ReadBack(bytes, &back), 0);
        EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), back.get()));
        TExpToken* again = nullptr;
        // ReadBack drops the reader's return value, so a second read checks that it equals the
        // number of bytes in the block.
        EXPECT_EQ(ReadExpTokenTree(bytes.data(), static_cast<int32_t>(bytes.size()), again),
                  static_cast<int32_t>(bytes.size()));
        // This tree was read into a raw pointer, so it has to be freed by hand.
        FreeExpTokenTree(again);
        // Writing the read tree gives the same bytes.
        EXPECT_EQ(Written(back.get()), bytes);

        // Linked form: the rewritten tree comes back whole through its links.
        MoveArgumentsToLinks(tree.get());
        const Bytes linked = Written(tree.get(), true);
        // ReadLinked takes the position by reference and moves it past each record, so after the
        // root call it stands behind the last one.
        int32_t position = 0;
        TExpTokenPtr linkedBack(ReadLinked(linked, position));
        // Ending exactly at the block's size shows that every record written was reached through
        // some link.
        EXPECT_EQ(position, static_cast<int32_t>(linked.size()));
        EXPECT_TRUE(LinkedTreesEqual(tree.get(), linkedBack.get()));
    }
}

TEST_F(ExpWireTest, ReadTreeCarriesNoTableNamesOrParameterFlags) {
    TExpTokenPtr tree(Binary(opEqual, "=", Column("a"), IntConstant(1)));
    // None of these three fields has an item in the record, so the tree read back must show the
    // values of a fresh node instead: an empty name, 0 and -1.
    tree->Left->TableName = "t";
    tree->Right->IsParameter = 1;
    tree->Right->EstimatedKeys = 7;
    TExpTokenPtr back;
    ASSERT_EQ(ReadBack(Written(tree.get()), &back), 0);
    EXPECT_TRUE(back->Left->TableName.empty());
    EXPECT_EQ(back->Right->IsParameter, 0);
    EXPECT_EQ(back->Right->EstimatedKeys, -1);
    EXPECT_EQ(back->Left->Parent, nullptr);
}

TEST_F(ExpWireTest, EmptyArgumentSlotsKeepTheirPlace) {
    // A CAST whose first type argument is absent and whose second is present.
    TExpTokenPtr cast(Node(tcFunction, fnCast, "CAST", {Column("x"), nullptr, IntConstant(2)}));
    // The null slot is written as a placeholder record of class 0, which the reader turns back
    // into null.
    cast->DataType = ftBCD;
    TExpTokenPtr back;
    ASSERT_EQ(ReadBack(Written(cast.get()), &back), 0);
    ASSERT_EQ(back->Arguments.size(), 3u);
    // Without a placeholder the constant 2 would slide from index 2 to index 1 and become a
    // different argument of the CAST.
    EXPECT_EQ(back->Arguments[1], nullptr);
    ASSERT_NE(back->Arguments[2], nullptr);
    EXPECT_TRUE(ExpTokenTreesEqual(cast.get(), back.get()));
    // The copy keeps the slot empty too.
    TExpTokenPtr copy(CopyExpTokenTree(cast.get()));
    EXPECT_EQ(copy->Arguments[1], nullptr);
    EXPECT_TRUE(ExpTokenTreesEqual(cast.get(), copy.get()));
}

TEST_F(ExpWireTest, StaleOffsetsOfAbsentLinksAreWrittenAsZero) {
    TExpTokenPtr constant(IntConstant(1));
    // Offsets such as an earlier write could have left behind, on a node with neither children nor
    // arguments.
    constant->LeftOffset = 500;
    constant->ArgumentsOffset = 600;
    const Bytes bytes = Written(constant.get());
    // The writer clears the field in the node as well as writing zero for it.
    EXPECT_EQ(constant->LeftOffset, 0);
    // This covers the arguments offset: the reader refuses one that comes without a count, so a
    // surviving 600 would give an error here.
    EXPECT_EQ(ReadBack(bytes), 0);
}

TEST_F(ExpWireTest, TextValueGetsATerminatorAfterAFullBuffer) {
    TExpTokenPtr text(NewExpToken());
    text->TokenClass = tcConstant;
    text->DataType = ftString;
    text->SetDataSize(256);
    std::memset(text->Data, 'x', 256);  // no room left for a terminator in its own buffer
    TExpTokenPtr back;
    ASSERT_EQ(ReadBack(Written(text.get()), &back), 0);
    EXPECT_EQ(back->DataSize, 256);
    // The reader has to make room for one byte more than the value. DataSize stays 256 because the
    // terminator is not part of the value.
    ASSERT_GT(back->BufferSize, 256);
    EXPECT_EQ(back->Data[256], 0);
}

TEST_F(ExpWireTest, LongChainsWriteReadAndCopyWithoutRecursion) {
    TExpToken* chain = Column("a");
    // Builds a tree that leans to the left, 99999 sums deep, where a function calling itself once
    // per level could run out of stack.
    for (int i = 1; i < 100000; ++i) chain = Binary(opAdd, "+", chain, Column("a"));
    TExpTokenPtr tree(chain);
    uint8_t* buffer = nullptr;
    const int32_t size = WriteExpTokenTree(tree.get(), buffer);
    // 10,699,893 bytes of sums and 10,800,000 of columns, 21,499,893 together, which still fits
    // the 32-bit offsets.
    EXPECT_EQ(size, 99999 * 107 + 100000 * 108);
    TExpToken* back = nullptr;
    EXPECT_EQ(ReadExpTokenTree(buffer, size, back), size);
    FreeMemAndNil(buffer);
    // The buffer is already gone when the trees are compared, so the tree read must hold its own
    // copies of names and values.
    TExpTokenPtr backTree(back);
    EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), backTree.get()));
    TExpTokenPtr copy(CopyExpTokenTree(tree.get()));
    EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), copy.get()));
    // There are no argument lists to move here; the point is that the rewrite and the linked
    // writer also get through the depth.
    MoveArgumentsToLinks(tree.get());
    EXPECT_GT(WriteExpTokenTreeLinked(tree.get(), buffer), 0);
    FreeMemAndNil(buffer);
}

TEST_F(ExpWireTest, NodeMetTwiceIsRefused) {
    TExpToken* a = Column("a");
    // Kept as a raw pointer on purpose: freeing the tree in this state would release the shared
    // column twice.
    TExpToken* sum = Binary(opAdd, "+", a, a);
    uint8_t* buffer = nullptr;
    EXPECT_THROW(WriteExpTokenTree(sum, buffer), std::invalid_argument);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_THROW(CopyExpTokenTree(sum), std::invalid_argument);
    // Leaves the column with a single owner before the tree is freed.
    sum->Right = nullptr;
    FreeExpTokenTree(sum);
}

// A value size set by hand past the value buffer (or below 0) is the caller's error, reported
// as such by both writers; nothing is left allocated.
TEST_F(ExpWireTest, ValueSizeOutsideItsBufferIsRefused) {
    for (const bool linked : {false, true}) {
        // An excess of 1 is the first size past the buffer, 300 one that is far beyond it.
        for (const int32_t excess : {1, 300}) {
            SCOPED_TRACE(::testing::Message() << (linked ? "linked" : "argument list") << " excess " << excess);
            TExpTokenPtr tree(Binary(opEqual, "=", Column("a"), IntConstant(1)));
            uint8_t* buffer = nullptr;
            const auto write = [&] {
                return ErrorCodeOf([&] {
                    linked ? WriteExpTokenTreeLinked(tree.get(), buffer) : WriteExpTokenTree(tree.get(), buffer);
                });
            };
            // Changes the number alone. SetDataSize is bypassed because the node's buffer must not
            // follow the new size.
            tree->Right->DataSize = tree->Right->BufferSize + excess;
            EXPECT_EQ(write(), KAVORI_REMOTEINVREQUEST);
            EXPECT_EQ(buffer, nullptr);
            tree->Right->DataSize = -1;
            EXPECT_EQ(write(), KAVORI_REMOTEINVREQUEST);
            EXPECT_EQ(buffer, nullptr);
        }
    }
}

// ---- Linked-form rewrite ----

TEST_F(ExpWireTest, MoveArgumentsToLinksShapes) {
    TExpTokenPtr in = Parse("x IN (1, 2, 3)");
    // The pointers are taken before the rewrite, which empties the list. They stay valid because
    // the same nodes are linked in again.
    TExpToken* x = in->Arguments[0];
    TExpToken* one = in->Arguments[1];
    MoveArgumentsToLinks(in.get());
    EXPECT_TRUE(in->Arguments.empty());
    EXPECT_EQ(in->Left, x);
    ASSERT_EQ(in->Right, one);
    // The list is chained through Right: the IN node's Right is 1, whose Right is 2, whose Right
    // is 3, where the chain ends in null.
    ASSERT_NE(one->Right, nullptr);
    ASSERT_NE(one->Right->Right, nullptr);
    EXPECT_EQ(one->Right->Right->Right, nullptr);
    EXPECT_EQ(one->Right->Right->Text, "3");

    TExpTokenPtr cond = Parse("IF(c = 1, a, b) = 1");
    TExpToken* call = cond->Left;
    TExpToken* c = call->Arguments[0];
    TExpToken* a = call->Arguments[1];
    TExpToken* b = call->Arguments[2];
    MoveArgumentsToLinks(cond.get());
    // IF has Third for its last argument, so nothing is chained and each branch keeps its own
    // Right.
    EXPECT_EQ(call->Left, c);
    EXPECT_EQ(call->Right, a);
    EXPECT_EQ(call->Third, b);

    // REPLACE: Left the text searched in, Right the searched text, chained to the replacement.
    TExpTokenPtr replace = Parse("REPLACE('a' WITH 'b' IN Name) = 'x'");
    TExpToken* r = replace->Left;
    TExpToken* searched = r->Arguments[0];
    TExpToken* replacement = r->Arguments[1];
    TExpToken* name = r->Arguments[2];
    MoveArgumentsToLinks(replace.get());
    // The arguments are listed as searched text, replacement, name, but the links put the name
    // first, so this function needs its own order in both directions.
    EXPECT_EQ(r->Left, name);
    EXPECT_EQ(r->Right, searched);
    EXPECT_EQ(searched->Right, replacement);

    // A prepared filter holds partial compares; the functions below them are rewritten as well.
    TExpTokenPtr partial = Parse("UPPER(Name) = 'SM'");
    // The class is set by hand on a parsed comparison, standing in for a tree that was already
    // prepared.
    partial->TokenClass = tcPartialCompare;
    TExpToken* upper = partial->Left;
    TExpToken* upperName = upper->Arguments[0];
    MoveArgumentsToLinks(partial.get());
    EXPECT_EQ(upper->Left, upperName);
    EXPECT_TRUE(upper->Arguments.empty());

    // COALESCE has no links to take its arguments: refused, and it keeps them.
    TExpTokenPtr coalesce = Parse("COALESCE(a, b) = 1");
    EXPECT_EQ(ErrorCodeOf([&] { MoveArgumentsToLinks(coalesce.get()); }), KAVORI_REMOTEVERSION);
    // The refusal comes before any change: the list is complete and no link has been set.
    EXPECT_EQ(coalesce->Left->Arguments.size(), 2u);
    EXPECT_EQ(coalesce->Left->Left, nullptr);
}

TEST_F(ExpWireTest, LinkedFormRefusesTreesItCannotExpress) {
    const char* texts[] = {
        "Qty BETWEEN Low + 1 AND 5",          // the low value's own Right would be overwritten
        "SUBSTRING(Name FROM Start - 1 FOR 2) = 'x'",
        "Qty IN (1, Low + 1)",                 // the receiver would read Low + 1's Right as a list item
    };
    // In all three texts a sum or difference sits where its Right would be needed for chaining,
    // while that link already holds its own second operand.
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TExpTokenPtr tree = Parse(text);
        // The copy is taken first, as the reference for showing that a refused rewrite left the
        // tree alone.
        TExpTokenPtr before(CopyExpTokenTree(tree.get()));
        EXPECT_EQ(ErrorCodeOf([&] { MoveArgumentsToLinks(tree.get()); }), KAVORI_REMOTEVERSION);
        // Nothing was changed.
        EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), before.get()));
    }
}

// What a receiver of the linked form rebuilds from what it read: every function and predicate
// gets its arguments back from Left, Right, Third and the chains through Right, in the order
// the rewrite took them.
void LinksToArguments(TExpToken* node) {
    if (node == nullptr) return;
    if (node->TokenClass == tcFunction || node->TokenClass == tcExtPredicate) {
        // Detaches the item chained after item.
        auto unchain = [](TExpToken* item) -> TExpToken* {
            // The next item is read before Right is cleared; the other way round, the rest of the
            // chain would be lost. A null item simply has nothing chained to it.
            if (item == nullptr) return nullptr;
            TExpToken* next = item->Right;
            item->Right = nullptr;
            return next;
        };
        TExpToken* left = node->Left;
        TExpToken* right = node->Right;
        TExpToken* third = node->Third;
        const uint8_t code = node->Code;
        // Function and predicate codes are compared only together with the class, so an equal
        // number in the other group cannot pick the wrong branch.
        const bool function = node->TokenClass == tcFunction;
        std::vector<TExpToken*> arguments;
        if (!function && (code == prIn || code == prNotIn)) {
            arguments.push_back(left);
            // Each item is stored first and unchained when the loop steps on, so no list item
            // keeps a Right that belonged to the chain.
            for (TExpToken* item = right; item != nullptr; item = unchain(item)) arguments.push_back(item);
        } else if ((function && (code == fnSubstring || code == fnCast)) ||
                   (!function && (code == prBetween || code == prNotBetween))) {
            // Braced lists are evaluated from left to right, and unchain changes the node right
            // points to, not the pointer, so the third argument is found and detached in one step.
            // Without a third, as in SUBSTRING('Smith' FROM 2), unchain gives null and the loop
            // below trims it.
            arguments = {left, right, unchain(right)};
        } else if (function && code == fnReplace) {
            // The replacement hangs on the searched text and is detached first; the list then
            // regains its order of searched text, replacement, text.
            TExpToken* replacement = unchain(right);
            arguments = {right, replacement, left};
        } else if (function && (code == fnPos || code == fnOccurs || (code >= fnTrimLeading && code <= fnTrimBoth))) {
            // These come back in reverse: for POS('m' IN 'Smith'), Right holds 'm' and Left holds
            // 'Smith'.
            arguments = {right, left};
        } else {
            // The remaining kinds use one link per argument. UPPER gives its argument and two
            // nulls, and the nulls are trimmed below.
            arguments = {left, right, third};
        }
        while (!arguments.empty() && arguments.back() == nullptr) arguments.pop_back();
        // The links must go once the list holds the nodes; otherwise each argument would hang on
        // its parent twice and be visited and freed twice.
        node->Left = nullptr;
        node->Right = nullptr;
        node->Third = nullptr;
        node->Arguments = std::move(arguments);
    }
    // A parent is always rebuilt before its children, so chains are already cut when an item is
    // visited itself. For a rebuilt node these two calls see null and the loop over the arguments
    // does the work.
    LinksToArguments(node->Left);
    LinksToArguments(node->Right);
    for (TExpToken* argument : node->Arguments) LinksToArguments(argument);
}

// Every kind of node with an argument list, wherever it sits: the linked form either carries
// the tree whole (the receiver rebuilds the same tree, which gives the same value) or refuses
// it with 11286 before touching it. The trees hold constants only, so they are checked and
// evaluated without a table.
TEST_F(ExpWireTest, LinkedFormCarriesEveryNodeKindOrRefusesIt) {
    // Refused marks the texts for which MoveArgumentsToLinks must give up; every text, refused or
    // not, is written so that it evaluates to true.
    const struct {
        const char* Text;
        bool Refused;
    } cases[] = {
        {"-(2 + 3) = -5", false},
        {"UPPER('ab') = 'AB' AND LOWER('AB') = 'ab' AND LENGTH('abc') = 3", false},
        {"SUBSTRING('Smith' FROM 2 FOR 3) = 'mit'", false},
        {"SUBSTRING('Smith' FROM 2) = 'mith'", false},
        {"REPLACE('S' WITH 'Z' IN 'Smith') = 'Zmith'", false},
        {"POS('m' IN 'Smith') = 2 AND OCCURS('t' IN 'tat') = 2", false},
        {"TRIM(LEADING 'S' FROM 'SSmith') = 'mith' AND TRIM(BOTH ' ' FROM ' a ') = 'a'", false},
        {"CAST(25 AS CHAR(5)) = '25' AND CAST(2.5 AS NUMERIC(10, 2)) > 1", false},
        {"EXTRACT(YEAR FROM CAST('2001-02-03' AS DATE)) = 2001", false},
        {"ABS(-2) = 2 AND ROUND(2.46 TO 1) > 2 AND ROUND(2.5) > 2", false},
        {"IF(1 > 2, 'many', 'one') = 'one'", false},
        {"IF(LENGTH('ab') > 1, UPPER('a'), LOWER('B')) = 'A'", false},
        {"'Smith' LIKE 'Sm%' AND 'Smith' NOT LIKE '%x'", false},
        {"5 BETWEEN 1 AND 10 AND 5 NOT BETWEEN 6 AND 9", false},
        {"5 IN (1, 5, 3) AND 'c' NOT IN ('a', 'b')", false},
        {"UPPER(LOWER(SUBSTRING('Smith' FROM 1 FOR 2))) = 'SM'", false},
        {"POS('M' IN UPPER('Smith')) = 2", false},
        // No place for the arguments of these.
        {"COALESCE('a', 'b', NULL) = 'a'", true},
        {"IFNULL(NULL THEN 'a' ELSE 'b') = 'a'", true},
        {"UPPER(COALESCE('a', 'b')) = 'A'", true},
        {"IF(1 = 1, IFNULL('x' THEN 'a' ELSE 'b'), 'c') = 'b'", true},
        // Functions and predicates below an argument that is sent as it stands.
        {"SUBSTRING('Smith' FROM 1 FOR LENGTH('ab')) = 'Sm'", true},
        {"POS(UPPER('m') IN 'SMITH') = 2", true},
        {"REPLACE(LOWER('S') WITH 'z' IN 'smith') = 'zmith'", true},
        {"'SM' LIKE UPPER('sm')", true},
        {"'Sm' LIKE 'S' || LOWER('M')", true},
        {"2 BETWEEN ABS(-1) AND 3", true},
        {"2 IN (ABS(-2), 3)", true},
        {"CAST(2.5 AS NUMERIC(ABS(-10), 2)) > 1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TExpTokenPtr tree = Parse(c.Text);
        ASSERT_NE(tree, nullptr);
        TExpTokenPtr value;
        // The check runs before the evaluation and on the tree that is copied and sent later, so
        // whatever it fills in travels along. The tree received at the end is evaluated without a
        // check of its own.
        ASSERT_NO_THROW({
            CheckExpTokenTree(KAVORI_INVALIDFILTER, "", "t", "filter expression", tree.get(), nullptr,
                              TColumnBindCallback(), true, false);
            value = EvaluateExpToken(tree.get(), nullptr, TFieldValueCallback(), 0, 0);
        });
        ASSERT_EQ(value->DataType, ftBoolean);
        ASSERT_EQ(value->IsNull, 0);
        // A true result is required here, so that an expression that could not be evaluated as
        // intended does not pass as a test case.
        ASSERT_NE(value->Data[0] | value->Data[1], 0);

        // Only the copy is rewritten; the original keeps its argument lists and serves as the
        // reference for both outcomes.
        TExpTokenPtr moved(CopyExpTokenTree(tree.get()));
        const uint16_t error = ErrorCodeOf([&] { MoveArgumentsToLinks(moved.get()); });
        if (c.Refused) {
            EXPECT_EQ(error, KAVORI_REMOTEVERSION);
            EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), moved.get()));  // untouched
            continue;
        }
        ASSERT_EQ(error, 0);
        Bytes linked;
        ASSERT_EQ(ErrorCodeOf([&] { linked = Written(moved.get(), true); }), 0);
        int32_t position = 0;
        TExpTokenPtr back(ReadLinked(linked, position));
        EXPECT_EQ(position, static_cast<int32_t>(linked.size()));
        // The links have to be turned back into lists first, because the original it is compared
        // with still has its arguments in lists.
        LinksToArguments(back.get());
        EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), back.get()));
        TExpTokenPtr again = EvaluateExpToken(back.get(), nullptr, TFieldValueCallback(), 0, 0);
        // Equal trees should give equal values; this confirms that the received tree can really be
        // evaluated and yields the same result.
        EXPECT_TRUE(again->SameNode(*value));
    }
}

// A tree that was not rewritten, or was handed argument lists after the rewrite, is refused by
// the linked writer itself rather than sent without them.
TEST_F(ExpWireTest, LinkedWriterRefusesArgumentLists) {
    // The first and last could be rewritten and the middle one could not; without the rewrite, the
    // writer has to refuse all three alike.
    const char* texts[] = {"UPPER(a) = 'A'", "COALESCE(a, b) = 1", "x IN (1, 2)"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TExpTokenPtr tree = Parse(text);
        uint8_t* buffer = nullptr;
        EXPECT_EQ(ErrorCodeOf([&] { WriteExpTokenTreeLinked(tree.get(), buffer); }), KAVORI_REMOTEVERSION);
        EXPECT_EQ(buffer, nullptr);
        // The argument-list form still takes it.
        EXPECT_GT(Written(tree.get()).size(), 0u);
    }
}

// ---- Deep copy ----

TEST_F(ExpWireTest, CopyIsIndependentOfItsSource) {
    TExpTokenPtr source = Parse("UPPER(Name) = 'SM' AND Qty IN (1, 2) OR Price > 2.5");
    // Set on a single node, so that the copy can be checked both for a parent that is remapped and
    // for parents that stay null.
    source->Left->Parent = source.get();  // as the checker links them
    TExpTokenPtr copy(CopyExpTokenTree(source.get()));
    EXPECT_TRUE(ExpTokenTreesEqual(source.get(), copy.get()));

    std::set<const TExpToken*> sourceNodes, copyNodes;
    CollectNodes(source.get(), sourceNodes);
    CollectNodes(copy.get(), copyNodes);
    EXPECT_EQ(sourceNodes.size(), copyNodes.size());
    for (const TExpToken* node : copyNodes) {
        // No node may belong to both trees, or freeing one tree would pull nodes out of the other.
        EXPECT_EQ(sourceNodes.count(node), 0u);
        EXPECT_FALSE(node->BorrowsLinks());
        if (node->Parent != nullptr) {
            // A copied Parent must point into the copy. Taken over unchanged, it would still point
            // into the source and dangle once that is freed.
            EXPECT_EQ(copyNodes.count(node->Parent), 1u);
        }
    }
    EXPECT_EQ(copy->Parent, nullptr);
    EXPECT_EQ(copy->Left->Parent, copy.get());

    // Changing and freeing the source leaves the copy intact.
    TExpTokenPtr pristine = Parse("UPPER(Name) = 'SM' AND Qty IN (1, 2) OR Price > 2.5");
    // OR is the root, so this is the constant 2.5 in the last comparison. Flipping its first byte
    // would show in the copy if the two shared a value buffer, and pristine, parsed from the same
    // text, is there to compare with.
    source->Right->Right->Data[0] ^= 0xFF;
    source.reset();
    EXPECT_TRUE(ExpTokenTreesEqual(pristine.get(), copy.get()));
    // And freeing the copy leaves another copy intact.
    TExpTokenPtr second(CopyExpTokenTree(copy.get()));
    copy.reset();
    EXPECT_TRUE(ExpTokenTreesEqual(pristine.get(), second.get()));
}

// ---- Damaged input ----

struct Damage {
    const char* Name;
    // Alters the block in place, by overwriting bytes or by shortening it.
    std::function<void(Bytes&)> Apply;
};

// The four bytes from at on must lie inside the block; nothing here checks that.
void SetWord(Bytes& b, size_t at, int32_t value) { std::memcpy(b.data() + at, &value, 4); }

TEST_F(ExpWireTest, DamagedInputRaises11299) {
    // a + b: root record 0..106, a at 107, b at 215. Items of the root: Text at 0 (4 + 1),
    // TokenClass at 5, ..., LeftOffset item at 107 - 4 * 8 - 4 * 3 = 63 ... located below by
    // walking the item lengths.
    TExpTokenPtr sum(Binary(opAdd, "+", Column("a"), Column("b")));
    const Bytes good = Written(sum.get());
    ASSERT_EQ(good.size(), 323u);
    // Offsets of the root's item length words.
    std::vector<size_t> item;
    // Each step reads only the first length of the remaining bytes, and the loop ends after the
    // root's 18 items. The offsets come out as 0, 5, 10, 15, 20, 24, 30 and so on, with LeftOffset
    // at 75 and the last item at 99.
    for (size_t at = 0; item.size() < 18; at += 4 + static_cast<size_t>(ItemLengths(Bytes(good.begin() + at, good.end()))[0]))
        item.push_back(at);
    // These are the positions of length words. The value of an item starts four bytes later, so
    // the cases below add 4 to damage a value and nothing to damage a length.
    const size_t dataSizeItem = item[6], leftItem = item[14], rightItem = item[15], countItem = item[16],
                 argsItem = item[17], classItem = item[1], textItem = item[0], nameItem = item[4];

    // The lambdas refer to the offsets above by reference and so must run within this test. The
    // correct links are 107 and 215, so 108 misses its record by a single byte, and 323 is the end
    // of the block.
    const Damage cases[] = {
        {"text length past the end", [&](Bytes& b) { SetWord(b, textItem, 0x7FFFFFF0); }},
        {"negative text length", [&](Bytes& b) { SetWord(b, textItem, -1); }},
        {"class item of two bytes", [&](Bytes& b) { SetWord(b, classItem, 2); }},
        {"unknown class", [&](Bytes& b) { b[classItem + 4] = 99; }},
        {"class 0 at the root", [&](Bytes& b) { b[classItem + 4] = 0; }},
        {"column name past the end", [&](Bytes& b) { SetWord(b, nameItem, 1000); }},
        {"negative data size", [&](Bytes& b) { SetWord(b, dataSizeItem + 4, -4); }},
        {"data size not the value's length", [&](Bytes& b) { SetWord(b, dataSizeItem + 4, 3); }},
        {"huge data size", [&](Bytes& b) { SetWord(b, dataSizeItem + 4, 0x7FFFFFFF); }},
        {"left link elsewhere", [&](Bytes& b) { SetWord(b, leftItem + 4, 108); }},
        {"left link outside the buffer", [&](Bytes& b) { SetWord(b, leftItem + 4, 100000); }},
        {"right link missing for a binary node", [&](Bytes& b) { SetWord(b, rightItem + 4, 0); }},
        {"right link elsewhere", [&](Bytes& b) { SetWord(b, rightItem + 4, -215); }},
        {"huge argument count", [&](Bytes& b) { SetWord(b, countItem + 4, 0x7FFFFFFF); }},
        {"negative argument count", [&](Bytes& b) { SetWord(b, countItem + 4, -1); }},
        {"arguments without count", [&](Bytes& b) { SetWord(b, argsItem + 4, 323); }},
        {"truncated in the last record", [&](Bytes& b) { b.pop_back(); }},
        {"truncated after the first record", [&](Bytes& b) { b.erase(b.begin() + 107, b.end()); }},
        {"truncated inside a length word", [&](Bytes& b) { b.erase(b.begin() + 2, b.end()); }},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.Name);
        // Every case starts from an intact block, so damages do not add up.
        Bytes bytes = good;
        damage.Apply(bytes);
        EXPECT_EQ(ReadBack(bytes), KAVORI_REMOTEINVREQUEST);
    }

    // A column name may take 255 bytes, no more.
    for (size_t length : {255u, 256u}) {
        // Built with PutRecord because the text and the column name can then differ and only the
        // name's length is at its limit.
        Bytes column;
        PutRecord(column, Record("c", tcColumn).Column(std::string(length, 'n')), false);
        EXPECT_EQ(ReadBack(column), length == 255u ? 0 : KAVORI_REMOTEINVREQUEST) << length;
    }
}

TEST_F(ExpWireTest, EveryTruncationAndByteFlipEndsInATreeOrAnError) {
    TExpTokenPtr tree = Parse("SUBSTRING(Name FROM 2 FOR 3) = 'mi' AND Qty IN (1, 2) OR CAST(Price AS NUMERIC(10, 2)) > 1");
    const Bytes good = Written(tree.get());
    // Every proper prefix must fail, since the last record is needed in full. The loop starts at 1
    // because an empty block is not an error: it reads as no tree and gives 0.
    for (size_t length = 1; length < good.size(); ++length) {
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(ReadBack(cut), KAVORI_REMOTEINVREQUEST) << length;
    }
    for (size_t at = 0; at < good.size(); ++at) {
        // Changes the lowest bit, the highest bit and all bits of a byte, which gives small
        // shifts, sign changes and large jumps in lengths and offsets.
        for (uint8_t mask : {0x01, 0x80, 0xFF}) {
            Bytes flipped = good;
            flipped[at] ^= mask;
            const uint16_t code = ReadBack(flipped);
            // Success is allowed, since a changed letter in a name still makes a valid tree. Any
            // other code, or a crash, is not.
            EXPECT_TRUE(code == 0 || code == KAVORI_REMOTEINVREQUEST) << at;
        }
    }
}

TEST_F(ExpWireTest, ArgumentCountsAreBoundedByTheWholeBlock) {
    // Each record is a function claiming as many arguments as the bytes after it could hold on
    // their own; together they claim far more records than the block has. The reader must
    // give up without bookkeeping for all those claims.
    const int32_t records = 1000;
    Bytes bytes;
    for (int32_t i = 0; i < records; ++i) {
        // The first record claims 999 arguments, the next 998 and the last none: 499,500 claims in
        // total against 1000 records.
        const int32_t count = records - 1 - i;
        // Each record points to the one right after it, as a writer would. The last has neither
        // count nor offset, because an offset without a count would be refused for a different
        // reason.
        PutRecord(bytes, Record("", tcFunction, fnCoalesce).Args(count, count > 0 ? (i + 1) * TExpToken::kRecordFixedSize : 0),
                  false);
    }
    ASSERT_EQ(bytes.size(), static_cast<size_t>(records) * TExpToken::kRecordFixedSize);
    // Reset before the watch is switched on, and the watch covers the read alone, so building the
    // block above does not count.
    gLargestAllocation = 0;
    gWatchAllocations = true;
    const uint16_t code = ReadBack(bytes);
    gWatchAllocations = false;
    EXPECT_EQ(code, KAVORI_REMOTEINVREQUEST);
    // The block has 106,000 bytes. One list with an 8-byte pointer for every claimed argument
    // would need about 4 MB and fail here.
    EXPECT_LT(gLargestAllocation.load(), bytes.size());
}

TEST_F(ExpWireTest, PlaceholderOutsideAnArgumentSlotIsDamage) {
    TExpTokenPtr cast(Node(tcFunction, fnCast, "CAST", {Column("x"), nullptr}));
    Bytes bytes = Written(cast.get());
    // The placeholder is the last record; read alone it is a root of class 0.
    const size_t placeholder = bytes.size() - static_cast<size_t>(TExpToken::kRecordFixedSize);
    // Cut out of its block, the placeholder becomes the root, where an empty slot has no meaning.
    const Bytes alone(bytes.begin() + static_cast<std::ptrdiff_t>(placeholder), bytes.end());
    EXPECT_EQ(ReadBack(alone), KAVORI_REMOTEINVREQUEST);
    TExpTokenPtr back;
    ASSERT_EQ(ReadBack(bytes, &back), 0);
    // The same record is accepted in its slot, and an empty slot at the end of the list still
    // counts.
    EXPECT_EQ(back->Arguments.size(), 2u);
}

// ---- Item level ----

TEST_F(ExpWireTest, ItemsGrowTheBufferAndReadBack) {
    TExpTokenPtr t(NewExpToken());
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    t->SetWritePosition(0);
    t->WriteItem(3, "abc", buffer, size);
    // An item of length 0 takes no bytes from its source, so null is allowed. It still writes its
    // length word: 7 + 4 = 11.
    t->WriteItem(0, nullptr, buffer, size);
    EXPECT_EQ(size, 11);
    EXPECT_EQ(t->WritePosition, 11);
    EXPECT_EQ(TExpToken::ItemSize(3), 7);
    t->SetReadPosition(0);
    // Peeking does not move the read position, so the ReadItem that follows still gets the same
    // item.
    EXPECT_EQ(t->PeekItemLength(buffer, size), 3);
    char out[3];
    EXPECT_EQ(t->ReadItem(buffer, size, out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "abc");
    // The empty item gives 0 and moves on by its length word to position 11, the end of the
    // buffer, where the next peek finds no length and raises the error.
    EXPECT_EQ(t->ReadItem(buffer, size, out, 3), 0);
    EXPECT_EQ(ErrorCodeOf([&] { t->PeekItemLength(buffer, size); }), KAVORI_REMOTEINVREQUEST);
    t->SetReadPosition(0);
    // The destination size is a limit: an item of three bytes is refused for a destination of two
    // rather than cut short.
    EXPECT_EQ(ErrorCodeOf([&] { t->ReadItem(buffer, size, out, 2); }), KAVORI_REMOTEINVREQUEST);  // too long for it
    FreeMemAndNil(buffer);
}

}  // namespace
}  // namespace kavori
