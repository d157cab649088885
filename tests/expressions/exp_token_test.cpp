/*
 * Checks the expression token and its pool: how tokens are cleared and reused, how their buffers
 * grow, who owns the links between them, and how whole trees are freed, compared, measured and
 * searched. Small builder functions make the trees; each takes over the tokens passed to it, and
 * freeing the root gives all of them back. Many tests read ownership off the pool, whose count and
 * last-in, first-out order show which tokens were released and when. The pool belongs to the whole
 * process, so the fixture creates it before and removes it after each test, and a leftover token
 * cannot affect the next one.
 */
#include "engine/expressions/exp_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/field_types.h"

namespace kavori {
namespace {

// Every test runs with a fresh process-wide pool.
class ExpTokenTest : public ::testing::Test {
protected:
    void SetUp() override { InitExpTokenPool(); }
    void TearDown() override { DoneExpTokenPool(); }

    // Reads through the pool pointer, so it may be called only while a pool exists, not between
    // DoneExpTokenPool and InitExpTokenPool.
    static size_t Pooled() { return ExpTokenPool()->Count(); }
};

// Like the builders below, it returns a token the caller owns. The token must be linked into a
// tree or freed, or it is lost to the pool.
TExpToken* Column(const std::string& name) {
    TExpToken* t = NewExpToken();
    t->TokenClass = tcColumn;
    t->Text = name;
    t->ColumnName = name;
    return t;
}

// Fills four bytes of a cleared buffer, so the bytes after the value are zero.
TExpToken* IntConstant(int32_t value) {
    TExpToken* t = NewExpToken();
    t->TokenClass = tcConstant;
    t->Text = std::to_string(value);
    t->DataType = ftInt32;
    t->SetDataSize(4);
    std::memcpy(t->Data, &value, 4);
    return t;
}

// The new node owns both operands once they are linked. Parent stays null, since no test of this
// file needs it.
TExpToken* Binary(uint8_t code, TExpToken* left, TExpToken* right) {
    TExpToken* t = NewExpToken();
    t->TokenClass = tcBinary;
    t->Code = code;
    t->Left = left;
    t->Right = right;
    return t;
}

TExpToken* Unary(uint8_t code, TExpToken* operand) {
    TExpToken* t = NewExpToken();
    t->TokenClass = tcUnary;
    t->Code = code;
    t->Left = operand;
    return t;
}

// Entries may be null, which is how the tests build a call with a missing argument.
TExpToken* Function(uint8_t code, std::vector<TExpToken*> args) {
    TExpToken* t = NewExpToken();
    t->TokenClass = tcFunction;
    t->Code = code;
    t->Arguments = std::move(args);
    return t;
}

// Checks the whole buffer, not just DataSize bytes. With BufferSize 0 it returns true without
// touching Data, so callers check the size as well.
bool AllZero(const TExpToken* t) {
    for (int32_t i = 0; i < t->BufferSize; ++i)
        if (t->Data[i] != 0) return false;
    return true;
}

// Spells out the state every token must have when it is handed out, whether new or reused. A field
// added to the token belongs both here and in the test that dirties a pooled token, or a value
// left by its last user would go unnoticed.
void ExpectCleared(const TExpToken* t) {
    EXPECT_EQ(t->BufferSize, 256);
    ASSERT_NE(t->Data, nullptr);
    EXPECT_TRUE(AllZero(t));
    EXPECT_TRUE(t->Text.empty());
    EXPECT_EQ(t->TokenClass, 0);
    EXPECT_EQ(t->Code, 0);
    EXPECT_EQ(t->OptimizeLevel, 0);
    EXPECT_EQ(t->CouldOptimize, 0);
    EXPECT_EQ(t->CouldOptimizeLevel, 0);
    // Both estimates are cleared to -1 and not to 0, so an estimate of zero can be told from none.
    EXPECT_EQ(t->EstimatedKeys, -1);
    EXPECT_EQ(t->EstimatedCost, -1);
    EXPECT_EQ(t->JoinKind, 0);
    EXPECT_EQ(t->JoinChecked, 0);
    EXPECT_TRUE(t->ColumnName.empty());
    EXPECT_EQ(t->FieldNumber, 0);
    EXPECT_TRUE(t->TableName.empty());
    EXPECT_EQ(t->SourceTable, nullptr);
    EXPECT_EQ(t->SubQuery, nullptr);
    EXPECT_EQ(t->IsNull, 0);
    EXPECT_EQ(t->IsParameter, 0);
    EXPECT_EQ(t->PartialLength, 0);
    EXPECT_EQ(t->NoCase, 0);
    EXPECT_EQ(t->DataType, 0);
    EXPECT_EQ(t->SubType, 0);
    EXPECT_EQ(t->DataSize, 0);
    EXPECT_EQ(t->Scale, 0);
    EXPECT_EQ(t->FromString, 0);
    EXPECT_EQ(t->SavedType, 0);
    EXPECT_EQ(t->SavedSubType, 0);
    EXPECT_EQ(t->SavedSize, 0);
    EXPECT_EQ(t->SavedScale, 0);
    EXPECT_EQ(t->Parent, nullptr);
    EXPECT_EQ(t->Left, nullptr);
    EXPECT_EQ(t->Right, nullptr);
    EXPECT_EQ(t->Third, nullptr);
    EXPECT_TRUE(t->Arguments.empty());
    EXPECT_EQ(t->LeftOffset, 0);
    EXPECT_EQ(t->RightOffset, 0);
    EXPECT_EQ(t->ThirdOffset, 0);
    EXPECT_EQ(t->ArgumentsOffset, 0);
    EXPECT_EQ(t->WritePosition, 0);
    EXPECT_EQ(t->ReadPosition, 0);
    EXPECT_FALSE(t->BorrowsLinks());
}

TEST_F(ExpTokenTest, NewTokenIsCleared) {
    TExpTokenPtr t(NewExpToken());
    ExpectCleared(t.get());
}

TEST_F(ExpTokenTest, PooledTokenComesBackClearedWithA256ByteBuffer) {
    TExpToken* t = NewExpToken();
    // Gives the links something to point at. It is released separately at the end, which also
    // shows that ReleaseExpToken gives back one token and does not follow its links.
    TExpToken* dummy = NewExpToken();
    t->SetBufferSize(1024);
    std::memset(t->Data, 0xAB, 1024);
    t->Text = "x";
    t->TokenClass = tcFunction;
    t->Code = fnUpper;
    t->OptimizeLevel = 2;
    t->CouldOptimize = 1;
    t->CouldOptimizeLevel = 2;
    t->EstimatedKeys = 10;
    t->EstimatedCost = 20;
    t->JoinKind = 1;
    t->JoinChecked = 1;
    t->ColumnName = "c";
    t->FieldNumber = 3;
    t->TableName = "t";
    // These pointers only have to be non-null; the test never reads through them.
    t->SourceTable = reinterpret_cast<TSourceTable*>(t);
    t->SubQuery = reinterpret_cast<TDataQuery*>(t);
    t->IsNull = 1;
    t->IsParameter = 1;
    t->PartialLength = 4;
    t->NoCase = 1;
    t->DataType = ftString;
    t->SubType = fstMemo;
    t->DataSize = 900;
    t->Scale = 2;
    t->FromString = 1;
    t->SavedType = 1;
    t->SavedSubType = 1;
    t->SavedSize = 7;
    t->SavedScale = 1;
    t->Parent = dummy;
    t->Left = dummy;
    t->Right = dummy;
    t->Third = dummy;
    t->Arguments = {dummy, nullptr};
    t->LeftOffset = t->RightOffset = t->ThirdOffset = t->ArgumentsOffset = 5;
    t->WritePosition = t->ReadPosition = 9;
    EXPECT_EQ(t->BufferSize, 1024);

    // The release sets the caller's pointer to null, so the address is kept here for the
    // comparison.
    TExpToken* kept = t;
    ReleaseExpToken(t);
    EXPECT_EQ(t, nullptr);
    TExpToken* again = NewExpToken();
    EXPECT_EQ(again, kept);  // the pool hands out the token it got back last
    ExpectCleared(again);
    ReleaseExpToken(again);
    ReleaseExpToken(dummy);
}

TEST_F(ExpTokenTest, PoolKeepsAtMost256Tokens) {
    std::vector<TExpToken*> tokens;
    // One token more than the pool may keep. It is empty while they are all in use, since tokens
    // handed out do not count.
    for (int i = 0; i < 257; ++i) tokens.push_back(NewExpToken());
    EXPECT_EQ(Pooled(), 0u);
    for (int i = 0; i < 256; ++i) ReleaseExpToken(tokens[i]);
    EXPECT_EQ(Pooled(), 256u);
    ReleaseExpToken(tokens[256]);  // destroyed: the leak check would report it otherwise
    EXPECT_EQ(tokens[256], nullptr);
    EXPECT_EQ(Pooled(), 256u);
}

TEST_F(ExpTokenTest, ReleasingNothingDoesNothing) {
    // Both functions take the pointer by reference, so they need a variable, not a literal
    // nullptr.
    TExpToken* none = nullptr;
    ReleaseExpToken(none);
    FreeExpTokenTree(none);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Pooled(), 0u);
}

TEST_F(ExpTokenTest, DoneFreesPooledTokensAndLaterReleasesDestroy) {
    TExpToken* a = NewExpToken();
    TExpToken* b = NewExpToken();
    // One token lies in the pool and the other is still in use when the pool goes. The first is
    // freed together with the pool, the second when it is released later.
    ReleaseExpToken(a);
    DoneExpTokenPool();
    EXPECT_EQ(ExpTokenPool(), nullptr);
    ReleaseExpToken(b);  // no pool: destroyed
    EXPECT_EQ(b, nullptr);
    TExpToken* c = NewExpToken();  // no pool: made fresh
    ExpectCleared(c);
    FreeExpTokenTree(c);
    // The pool is created again because Pooled() reads through it, and the fixture's TearDown then
    // removes it as usual.
    InitExpTokenPool();
    EXPECT_EQ(Pooled(), 0u);
}

TEST_F(ExpTokenTest, BufferAndDataSizes) {
    TExpTokenPtr t(NewExpToken());
    // A size of 0 needs no room, so the first buffer of 256 bytes stays.
    t->SetDataSize(0);
    EXPECT_EQ(t->BufferSize, 256);

    t->SetDataSize(10);
    std::memcpy(t->Data, "abcdefghij", 10);
    // The address is compared below to show that setting the same size does not allocate again.
    uint8_t* before = t->Data;
    t->SetDataSize(10);  // same size: nothing changes
    EXPECT_EQ(t->Data, before);
    EXPECT_EQ(t->BufferSize, 256);

    // Buffers grow in steps of 256, so 300 bytes get 512. The old content moves along and the
    // added half is zeroed, so no stray bytes follow the value.
    t->SetDataSize(300);
    EXPECT_EQ(t->DataSize, 300);
    EXPECT_EQ(t->BufferSize, 512);
    EXPECT_EQ(std::memcmp(t->Data, "abcdefghij", 10), 0);
    for (int i = 256; i < 512; ++i) ASSERT_EQ(t->Data[i], 0) << i;

    t->SetDataSize(4);  // smaller values never shrink the buffer
    EXPECT_EQ(t->BufferSize, 512);
    t->SetDataSize(0);
    EXPECT_EQ(t->BufferSize, 512);
    EXPECT_NE(t->Data, nullptr);

    // One byte more than the buffer holds already needs the next step, 768. A smaller request such
    // as 100 leaves the buffer as it is.
    t->SetBufferSize(513);
    EXPECT_EQ(t->BufferSize, 768);
    t->SetBufferSize(100);
    EXPECT_EQ(t->BufferSize, 768);
    // Negative sizes throw before anything is changed, as the unchanged buffer size shows.
    EXPECT_THROW(t->SetBufferSize(-1), std::length_error);
    EXPECT_THROW(t->SetDataSize(-1), std::length_error);
    EXPECT_EQ(t->BufferSize, 768);

    // Asking for a buffer of exactly 0 is the one request that frees it. SetDataSize(0) above kept
    // it, so the two calls cannot stand in for each other.
    t->SetBufferSize(0);
    EXPECT_EQ(t->BufferSize, 0);
    EXPECT_EQ(t->Data, nullptr);
    t->Clear();  // a freed buffer comes back as 256 zeroed bytes
    EXPECT_EQ(t->BufferSize, 256);
    EXPECT_TRUE(AllZero(t.get()));
}

TEST_F(ExpTokenTest, Arguments) {
    TExpTokenPtr f(NewExpToken());
    f->TokenClass = tcFunction;
    TExpToken* x = Column("x");
    // Setting index 3 on an empty list makes it four long, with null in the places before it.
    f->SetArgument(3, x);
    ASSERT_EQ(f->Arguments.size(), 4u);
    EXPECT_EQ(f->GetArgument(0), nullptr);
    EXPECT_EQ(f->GetArgument(1), nullptr);
    EXPECT_EQ(f->GetArgument(2), nullptr);
    EXPECT_EQ(f->GetArgument(3), x);
    // Reading outside the list gives null at both ends, but writing at a negative index throws,
    // since there is no slot to create.
    EXPECT_EQ(f->GetArgument(4), nullptr);
    EXPECT_EQ(f->GetArgument(-1), nullptr);
    EXPECT_THROW(f->SetArgument(-1, nullptr), std::out_of_range);
    TExpToken* y = Column("y");
    f->SetArgument(1, y);
    EXPECT_EQ(f->Arguments.size(), 4u);
    EXPECT_EQ(f->GetArgument(1), y);
}

TEST_F(ExpTokenTest, AssignCopiesFieldsAndSharesLinks) {
    TExpToken* source = Function(fnSubstring, {Column("s"), nullptr, IntConstant(2)});
    source->Left = Column("l");
    source->Right = Column("r");
    source->Third = Column("third");
    source->Text = "SUBSTRING";
    source->ColumnName = "col";
    source->TableName = "tab";
    source->FieldNumber = 7;
    source->EstimatedKeys = 12;
    source->DataType = ftString;
    // DataSize is set directly and the buffer separately. The last byte of the value, at index
    // 599, then proves that the copy took the whole value and not only the first 256 bytes.
    source->DataSize = 600;
    source->SetBufferSize(600);
    source->Data[599] = 0x5A;
    source->LeftOffset = 4;
    source->WritePosition = 8;

    TExpToken* copy = NewExpToken();
    // Copies the plain fields and the value bytes, but shares Left, Right and the arguments with
    // the source. Third and the positions in the written form are not taken over.
    copy->Assign(*source);
    EXPECT_EQ(copy->Text, "SUBSTRING");
    EXPECT_EQ(copy->TokenClass, tcFunction);
    EXPECT_EQ(copy->Code, fnSubstring);
    EXPECT_EQ(copy->ColumnName, "col");
    EXPECT_EQ(copy->TableName, "tab");
    EXPECT_EQ(copy->FieldNumber, 7);
    EXPECT_EQ(copy->EstimatedKeys, 12);
    EXPECT_EQ(copy->DataSize, 600);
    EXPECT_EQ(copy->BufferSize, 768);
    EXPECT_EQ(copy->Data[599], 0x5A);
    // The value has its own buffer, so changing or freeing one token leaves the other's bytes
    // alone.
    EXPECT_NE(copy->Data, source->Data);
    EXPECT_EQ(copy->Left, source->Left);
    EXPECT_EQ(copy->Right, source->Right);
    EXPECT_EQ(copy->Arguments, source->Arguments);
    EXPECT_EQ(copy->Third, nullptr);
    EXPECT_EQ(copy->LeftOffset, 0);
    EXPECT_EQ(copy->WritePosition, 0);
    EXPECT_TRUE(copy->BorrowsLinks());

    // The copy borrows the links: freeing it as a tree leaves the source's subtrees alone
    // (AddressSanitizer reports any use after free below).
    FreeExpTokenTree(copy);
    EXPECT_EQ(source->Left->ColumnName, "l");
    EXPECT_EQ(source->GetArgument(0)->ColumnName, "s");
    FreeExpTokenTree(source);
}

TEST_F(ExpTokenTest, CopyOwnsLinksItReplacesOrAdopts) {
    // The deep-copy pattern: Assign, then replace each link by a copy of the subtree.
    TExpToken* source = Binary(opAdd, Column("a"), Column("b"));
    source->Arguments = {Column("arg0"), Column("arg1")};
    TExpToken* copy = NewExpToken();
    copy->Assign(*source);
    // Ownership is decided slot by slot. A new token put into a slot belongs to the copy, while
    // the slots not yet replaced remain borrowed.
    copy->Left = Column("a2");
    copy->SetArgument(1, Column("arg1copy"));
    EXPECT_TRUE(copy->BorrowsLinks());  // Right and argument 0 are still the source's
    // Setting a slot to null ends the borrowing too, so after these two lines nothing borrowed is
    // left. The source's subtrees stay untouched and are used again below.
    copy->Right = nullptr;
    copy->SetArgument(0, nullptr);
    EXPECT_FALSE(copy->BorrowsLinks());
    FreeExpTokenTree(copy);  // frees a2 and arg1copy; a leak would be reported

    // Moving ownership: the source drops its links, the copy adopts them.
    TExpToken* moved = NewExpToken();
    moved->Assign(*source);
    // The source must let go before the copy adopts. If both still held the links, freeing the two
    // trees would release the same tokens twice.
    source->Left = source->Right = nullptr;
    source->Arguments.clear();
    moved->AdoptLinks();
    EXPECT_FALSE(moved->BorrowsLinks());
    FreeExpTokenTree(source);
    FreeExpTokenTree(moved);  // frees a, b, arg0, arg1
}

TEST_F(ExpTokenTest, RecycledTokenInABorrowedSlotIsOwned) {
    // The pool hands out the same addresses again: a token put into a slot after the source
    // tree was freed is the copy's own, even when it reuses the borrowed link's address.
    TExpToken* source = Binary(opAdd, Column("a"), Column("b"));
    source->Arguments = {Column("arg0")};
    TExpToken* copy = NewExpToken();
    copy->Assign(*source);
    // The addresses are remembered because the tokens themselves go back to the pool with the
    // source.
    const TExpToken* oldLeft = source->Left;
    const TExpToken* oldArgument = source->Arguments[0];
    FreeExpTokenTree(source);
    // Right still points at a token that has been freed, so the slot is emptied before the copy is
    // used further.
    copy->Right = nullptr;

    std::vector<TExpToken*> taken;
    TExpToken* newLeft = nullptr;
    TExpToken* newArgument = nullptr;
    // Draws tokens until the two old addresses turn up again. The assertion stops the loop if the
    // pool runs empty, since fresh tokens would not have to come back at those addresses.
    while (newLeft == nullptr || newArgument == nullptr) {
        ASSERT_GT(Pooled(), 0u);
        TExpToken* t = NewExpToken();
        if (t == oldLeft) newLeft = t;
        else if (t == oldArgument) newArgument = t;
        else taken.push_back(t);
    }
    copy->Left = newLeft;
    copy->Arguments[0] = newArgument;
    EXPECT_FALSE(copy->BorrowsLinks());
    const size_t before = Pooled();
    FreeExpTokenTree(copy);
    // Three tokens come back: the copy and the two put into its slots. Fewer would mean that a
    // reused address was still taken for a borrowed link.
    EXPECT_EQ(Pooled(), before + 3);  // the copy, its Left and its argument
    for (TExpToken*& t : taken) ReleaseExpToken(t);
}

TEST_F(ExpTokenTest, AssignToItselfChangesNothing) {
    TExpTokenPtr t(Binary(opAnd, Column("a"), Column("b")));
    // Without a guard for this case the token would mark its own operands as borrowed, and they
    // would never be freed.
    t->Assign(*t);
    EXPECT_FALSE(t->BorrowsLinks());
    EXPECT_EQ(t->Left->ColumnName, "a");
}

TEST_F(ExpTokenTest, FreeTreeReleasesDepthFirstAndEmptiesSlots) {
    // (a + b) with f(c, nil, d): release order a, b, +... checked through the pool, which
    // hands back the last released token first.
    TExpToken* a = Column("a");
    TExpToken* b = Column("b");
    TExpToken* c = Column("c");
    TExpToken* d = Column("d");
    TExpToken* third = Column("t");
    TExpToken* plus = Binary(opAdd, a, b);
    TExpToken* f = Function(fnCoalesce, {c, nullptr, d});
    TExpToken* root = Binary(opAnd, plus, f);
    root->Third = third;
    // FreeExpTokenTree sets root to null, so its address is saved for the expected order.
    TExpToken* rootCopy = root;
    FreeExpTokenTree(root);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(Pooled(), 8u);
    // Children come before their parent: the left side, then the right with its arguments in
    // order, then Third, and the root last. The null argument is skipped, which leaves eight
    // tokens.
    const std::vector<TExpToken*> expectedOrder{a, b, plus, c, d, f, third, rootCopy};
    std::vector<TExpToken*> taken;
    // Read backwards, because the pool hands out the last released token first.
    for (auto it = expectedOrder.rbegin(); it != expectedOrder.rend(); ++it) {
        taken.push_back(NewExpToken());
        EXPECT_EQ(taken.back(), *it);
    }
    for (TExpToken*& t : taken) ReleaseExpToken(t);
    EXPECT_EQ(Pooled(), 8u);
    ExpTokenPool()->Clear();
    EXPECT_EQ(Pooled(), 0u);
}

TEST_F(ExpTokenTest, DeepChainFreesIteratively) {
    // a - x - x - ... as a left-deep chain of 100,000 binary nodes and a right-deep one.
    for (bool leftDeep : {true, false}) {
        // Each pass builds two chains of the same shape, which differ only in the case of the
        // column name and must still compare as equal.
        TExpToken* root = Column("a");
        for (int i = 0; i < 100000; ++i) {
            root = leftDeep ? Binary(opSubtract, root, IntConstant(i)) : Binary(opSubtract, IntConstant(i), root);
        }
        TExpToken* other = Column("A");
        for (int i = 0; i < 100000; ++i) {
            other = leftDeep ? Binary(opSubtract, other, IntConstant(i)) : Binary(opSubtract, IntConstant(i), other);
        }
        EXPECT_TRUE(ExpTokenTreesEqual(root, other));
        // 100,000 operators over the column: 100,001 levels.
        EXPECT_TRUE(ExpTokenTreeDeeperThan(root, 100000));
        // The function asks for more levels than the limit, so a tree of 100,001 levels is deeper
        // than 100,000 but not deeper than 100,001.
        EXPECT_FALSE(ExpTokenTreeDeeperThan(root, 100001));
        TExpToken* column = FindFirstColumnToken(root);
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->ColumnName, "a");
        FreeExpTokenTree(root);
        FreeExpTokenTree(other);
        EXPECT_EQ(root, nullptr);
        // Each tree has 100,000 operators, 100,000 constants and one column, 200,001 tokens in
        // all. The pool keeps its limit of 256 and the rest are destroyed.
        EXPECT_EQ(Pooled(), 256u);
    }
}

// The levels of a tree count every kind of child: Left, Right, Third and the arguments.
TEST_F(ExpTokenTest, DepthCountsEveryChildKind) {
    // An empty tree has no levels, so it is not deeper than 0.
    EXPECT_FALSE(ExpTokenTreeDeeperThan(nullptr, 0));
    struct Case {
        const char* shape;
        TExpToken* tree;
        int32_t levels;
    };
    TExpToken* third = Unary(opNot, Column("a"));
    // The operand in Left gives only two levels. Through Third there are the node itself, two
    // operators and the column, which makes four, so the result depends on Third being counted.
    third->Third = Unary(opNot, Unary(opNot, Column("b")));
    const Case cases[] = {
        {"a lone node", Column("a"), 1},
        {"a binary node", Binary(opAdd, Column("a"), IntConstant(1)), 2},
        {"the deeper right side", Binary(opAdd, Column("a"), Unary(opNegate, Column("b"))), 3},
        {"an argument", Function(fnUpper, {Function(fnLower, {nullptr, Unary(opNegate, Column("s"))})}), 4},
        {"the third child", third, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        // Two calls pin down the exact depth: deeper than one level less, and not deeper than the
        // level itself.
        EXPECT_TRUE(ExpTokenTreeDeeperThan(c.tree, c.levels - 1));
        EXPECT_FALSE(ExpTokenTreeDeeperThan(c.tree, c.levels));
        // The table is const, and freeing sets the pointer it is given to null, so a separate
        // variable is needed.
        TExpToken* tree = c.tree;
        FreeExpTokenTree(tree);
    }
}

TEST_F(ExpTokenTest, OwnerPointerReleasesTree) {
    {
        TExpTokenPtr tree(Binary(opOr, Column("a"), IntConstant(1)));
        // A binary node may hold arguments as well. They are freed with it, so operator, two
        // operands and argument add up to the four tokens counted below.
        tree->SetArgument(2, Column("x"));
    }
    EXPECT_EQ(Pooled(), 4u);
    TExpTokenPtr kept = NewExpTokenPtr();
    // release() hands the token over to the caller, who must now give it back. The new token was
    // taken from the four in the pool, so its return brings the count to four again.
    TExpToken* raw = kept.release();
    ReleaseExpToken(raw);
    EXPECT_EQ(Pooled(), 4u);
}

#ifndef NDEBUG
TEST_F(ExpTokenTest, DoubleReleaseIsDetected) {
    // This style runs the test program again for each death test, which keeps it dependable when
    // threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The second pointer is needed because the first release sets its own variable to null, and
    // releasing null does nothing.
    EXPECT_DEATH(
        {
            TExpToken* t = NewExpToken();
            TExpToken* alias = t;
            ReleaseExpToken(t);
            ReleaseExpToken(alias);
        },
        "released twice");
    EXPECT_DEATH(
        {
            // One node linked twice in a tree.
            TExpToken* shared = Column("s");
            TExpToken* root = Binary(opAnd, shared, shared);
            FreeExpTokenTree(root);
        },
        "released twice");
}
#endif

// Holds functions and not finished trees, so each case builds its own tokens while the pool exists
// and can free them as soon as it has compared them.
struct TreesCase {
    const char* name;
    TExpToken* (*first)();
    TExpToken* (*second)();
    bool equal;
};

TExpToken* AEquals1() { return Binary(opEqual, Column("a"), IntConstant(1)); }
TExpToken* AEquals2() { return Binary(opEqual, Column("a"), IntConstant(2)); }
TExpToken* UpperAEquals1() { return Binary(opEqual, Column("A"), IntConstant(1)); }
TExpToken* FOfX() { return Function(fnCoalesce, {Column("x")}); }
TExpToken* FOfXY() { return Function(fnCoalesce, {Column("x"), Column("y")}); }
TExpToken* FOfNil() { return Function(fnCoalesce, {nullptr}); }
TExpToken* AMinusB() { return Binary(opSubtract, Column("a"), Column("b")); }
TExpToken* AAlone() { return Column("a"); }
TExpToken* Nil() { return nullptr; }
TExpToken* TQualifiedA() {
    TExpToken* t = Column("a");
    t->TableName = "t";
    return t;
}
TExpToken* UpperTQualifiedA() {
    TExpToken* t = Column("A");
    t->TableName = "T";
    return t;
}
TExpToken* AWithThird() {
    TExpToken* t = Column("a");
    t->Third = Column("z");
    return t;
}
// Has the same type and value bytes as ZeroInt and differs in IsNull alone, so only that flag can
// make the two unequal.
TExpToken* NullInt() {
    TExpToken* t = IntConstant(0);
    t->IsNull = 1;
    return t;
}
TExpToken* ZeroInt() { return IntConstant(0); }
// Differs from Untyped only in IsParameter.
TExpToken* Parameter() {
    TExpToken* t = NewExpToken();
    t->TokenClass = tcConstant;
    t->IsParameter = 1;
    return t;
}
TExpToken* Untyped() {
    TExpToken* t = NewExpToken();
    t->TokenClass = tcConstant;
    return t;
}
TExpToken* ColumnWithStaleValue() {
    // Value bytes of a column are not compared.
    TExpToken* t = Column("a");
    t->Data[0] = 9;
    return t;
}

TEST_F(ExpTokenTest, TreesEqual) {
    // Names of columns and tables compare without regard to case, but a column with a table name
    // is not equal to the same column without one. A null argument is a real entry, equal only to
    // another null in the same place.
    const TreesCase cases[] = {
        {"a = 1 vs a = 2", AEquals1, AEquals2, false},
        {"a = 1 vs A = 1", AEquals1, UpperAEquals1, true},
        {"f(x) vs f(x, y)", FOfX, FOfXY, false},
        {"f(x) vs f(nil)", FOfX, FOfNil, false},
        {"f(nil) vs f(nil)", FOfNil, FOfNil, true},
        {"a - b vs a", AMinusB, AAlone, false},
        {"nil vs nil", Nil, Nil, true},
        {"nil vs a", Nil, AAlone, false},
        {"a vs nil", AAlone, Nil, false},
        {"t.a vs T.A", TQualifiedA, UpperTQualifiedA, true},
        {"t.a vs a", TQualifiedA, AAlone, false},
        {"Third is not compared", AWithThird, AAlone, true},
        {"NULL vs 0", NullInt, ZeroInt, false},
        {"parameter vs untyped constant", Parameter, Untyped, false},
        {"column value bytes ignored", ColumnWithStaleValue, AAlone, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TExpToken* x = c.first();
        TExpToken* y = c.second();
        EXPECT_EQ(ExpTokenTreesEqual(x, y), c.equal);
        // The comparison must give the same answer with the two trees swapped, which matters most
        // when one of them is null or shorter.
        EXPECT_EQ(ExpTokenTreesEqual(y, x), c.equal);
        FreeExpTokenTree(x);
        FreeExpTokenTree(y);
    }
}

TEST_F(ExpTokenTest, SameNodeComparesConstantValuesOverDataSize) {
    TExpTokenPtr a(IntConstant(5));
    TExpTokenPtr b(IntConstant(5));
    // An integer has four bytes of data, so byte 10 lies in the unused part of the buffer.
    b->Data[10] = 1;  // beyond DataSize: not compared
    EXPECT_TRUE(a->SameNode(*b));
    // From here on one field at a time is changed and then set back, so each failed comparison can
    // come only from that field.
    b->Scale = 1;
    EXPECT_FALSE(a->SameNode(*b));
    b->Scale = 0;
    b->SubType = fstMoney;
    EXPECT_FALSE(a->SameNode(*b));
    b->SubType = 0;
    b->PartialLength = 2;
    EXPECT_FALSE(a->SameNode(*b));
    b->PartialLength = 0;
    b->NoCase = 1;
    EXPECT_FALSE(a->SameNode(*b));
}

TEST_F(ExpTokenTest, FindFirstColumnToken) {
    // -(1 + b) finds b.
    TExpTokenPtr negated(Unary(opNegate, Binary(opAdd, IntConstant(1), Column("b"))));
    // Returns a token inside the tree, which the tree still owns, so the result must not be freed.
    TExpToken* found = FindFirstColumnToken(negated.get());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ColumnName, "b");

    TExpTokenPtr constant(IntConstant(1));
    EXPECT_EQ(FindFirstColumnToken(constant.get()), nullptr);
    EXPECT_EQ(FindFirstColumnToken(nullptr), nullptr);

    // Left subtree before Right.
    TExpTokenPtr both(Binary(opAnd, Binary(opEqual, Column("x"), IntConstant(1)), Column("y")));
    EXPECT_EQ(FindFirstColumnToken(both.get())->ColumnName, "x");

    // Arguments in order, nil entries skipped.
    TExpTokenPtr f(Function(fnIf, {nullptr, IntConstant(3), Column("p"), Column("q")}));
    // The null at index 0 and the constant at index 1 are passed over, and \"p\" comes before
    // \"q\".
    EXPECT_EQ(FindFirstColumnToken(f.get())->ColumnName, "p");
    TExpTokenPtr between(NewExpToken());
    between->TokenClass = tcExtPredicate;
    between->Code = prBetween;
    between->Arguments = {Column("v"), IntConstant(1), IntConstant(2)};
    EXPECT_EQ(FindFirstColumnToken(between.get())->ColumnName, "v");

    // Other classes are not looked into.
    TExpTokenPtr partial(Binary(opEqual, Column("z"), IntConstant(1)));
    partial->TokenClass = tcPartialCompare;
    // There is a column in Left, and yet the result is null, because a partial compare is not
    // among the classes that are searched.
    EXPECT_EQ(FindFirstColumnToken(partial.get()), nullptr);
}

TEST_F(ExpTokenTest, AggregateCodeOfName) {
    // The whole name must match, in either case: \"COUNTS\" and \"su\" give 0, the code for no
    // aggregate. The codes are written as plain numbers, so renumbering the constants makes this
    // test fail.
    const std::pair<const char*, uint8_t> cases[] = {
        {"count", 25}, {"COUNTS", 0}, {"SUM", 23}, {"RunSum", 24}, {"min", 26},
        {"MAX", 27},   {"avg", 28},   {"", 0},     {"UPPER", 0},   {"su", 0},
    };
    for (const auto& [name, code] : cases) EXPECT_EQ(AggregateCodeOfName(name), code) << name;
}

TEST_F(ExpTokenTest, ShapeTests) {
    TExpTokenPtr upper(Function(fnUpper, {Column("name")}));
    EXPECT_TRUE(IsUpperColumnToken(upper.get()));
    TExpTokenPtr upperConst(Function(fnUpper, {IntConstant(1)}));
    EXPECT_FALSE(IsUpperColumnToken(upperConst.get()));
    // The shape is exact: UPPER with a single argument that is a column. A second argument, a
    // constant, a missing argument or another function makes it false.
    TExpTokenPtr upperTwo(Function(fnUpper, {Column("a"), Column("b")}));
    EXPECT_FALSE(IsUpperColumnToken(upperTwo.get()));
    TExpTokenPtr upperNil(Function(fnUpper, {nullptr}));
    EXPECT_FALSE(IsUpperColumnToken(upperNil.get()));
    TExpTokenPtr lower(Function(fnLower, {Column("name")}));
    EXPECT_FALSE(IsUpperColumnToken(lower.get()));
    EXPECT_FALSE(IsUpperColumnToken(nullptr));

    // Here only the function code decides in the cases tried, and null is answered with false.
    TExpTokenPtr search(Function(fnTextSearch, {IntConstant(1), Column("memo")}));
    EXPECT_TRUE(IsTextSearchToken(search.get()));
    EXPECT_FALSE(IsTextSearchToken(lower.get()));
    EXPECT_FALSE(IsTextSearchToken(nullptr));
}

TEST_F(ExpTokenTest, FreeMemAndNil) {
    // The block comes from malloc because it is given back as C memory and not with delete. The
    // second call passes the pointer that was just set to null and must do nothing.
    char* block = static_cast<char*>(std::malloc(16));
    FreeMemAndNil(block);
    EXPECT_EQ(block, nullptr);
    FreeMemAndNil(block);
    EXPECT_EQ(block, nullptr);
}

}  // namespace
}  // namespace kavori
