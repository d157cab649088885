// A remote cursor's positioning, searching, reading and editing against the fake server: the
// parameters each request carries, the record block that serves next and prior, the local
// bookkeeping of record locks, and replies whose values do not fit.
#include <functional>
#include <memory>

#include "engine/core/data_cursor.h"
#include "tests/core/remote_test_support.h"

namespace kavori {
namespace {

using ::testing::ElementsAre;
using testing::ErrorCodeOf;
using testing::Flag;
using testing::Handle;
using testing::Joined;
using testing::kCursor;
using testing::ParamText;
using testing::ParamValue;
using testing::PartsRecordSize;
using testing::PositionParams;
using testing::Record;
using testing::SomePosition;
using testing::TFakeParam;
using testing::TFakeParams;
using testing::TFakePosition;
using testing::TFakeRequest;

TFakeParam Int(int32_t value) { return ParamValue(value); }
// Results travel as two bytes, whereas counts and numbers take four. The width matters, since a
// result of one byte is refused.
TFakeParam Result(uint16_t value) { return ParamValue(value); }

// A test calls Open to queue the session and the open, adds its own expected requests, queues the
// close with ExpectCloseParts, and then calls Opened, which starts the session and really opens
// the cursor.
class RemoteReading : public testing::RemoteTableTest {
protected:
    // The cursor kCursor opened on Parts under a server of `version`.
    void Open(int64_t version = 30800) {
        Begin(version);
        ExpectOpenParts(kCursor, version);
    }

    void Opened() {
        // The script has to be complete at this point, as NewCursor sends the first requests.
        Go();
        Cursor = NewCursor();
        Cursor->Open();
        // The length is known once the table is open. Key pads to it, so expected parameters that
        // hold a key must be built after this.
        KeyLength = Cursor->GetKeyLength();
    }

public:
    // The position key of SomePosition at the index's key length.
    TFakeParam Key(std::string_view text) const {
        TFakeParam key = ParamText(text);
        key.resize(KeyLength, 0);
        return key;
    }

    // The handle, the position key and the two crack flags.
    TFakeParams Positioned(TFakeParams more = {}) const {
        // Handle returns a list, of which the single parameter is taken. "Bolt" and the two false
        // flags are right as long as the last reply put the cursor at SomePosition.
        return Joined({{Handle(kCursor)[0], Key("Bolt"), Flag(false), Flag(false)}, more});
    }

protected:
    void TearDown() override {
        if (Cursor) {
            // The script ends with the cursor's close and free, run here.
            Cursor.reset();
        }
        // The base runs last, so the close and free sent by the cursor's destructor still find the
        // server.
        RemoteTableTest::TearDown();
    }

    std::unique_ptr<TDataCursor> Cursor;
    uint16_t KeyLength = 0;
};

// ---- Request forms --------------------------------------------------------------------------------------

struct FormCase {
    const char* What;
    int16_t Code;
    std::function<void(TDataCursor&)> Action;
    // A function instead of a ready list, because the key length is unknown while the table of
    // cases is built. It takes the fixture by reference, which is why Key and Positioned are
    // public.
    std::function<TFakeParams(const RemoteReading&)> Params;
    TFakeParams Reply;
};

// The cases run one after another on one cursor. The parameters are not checked by the script but
// compared afterwards with what the fake server recorded.
TEST_F(RemoteReading, EachRequestCarriesItsParametersInOrder) {
    // Replies that move the cursor bring this same position, so the next request can be expected
    // to start from "Bolt" with both flags clear.
    const TFakeParams position = PositionParams(SomePosition());
    auto withRecord = [&](TFakeParams head) { return Joined({head, position, {Record(3)}}); };
    // Shared by the cases, so their order matters: the append fills it with Record(5), and the
    // modify and the delete send those bytes again.
    std::vector<uint8_t> record(PartsRecordSize(), 0);
    std::vector<uint8_t> two(2u * PartsRecordSize(), 0);
    std::vector<uint8_t> raw;  // a whole key, filled once the key length is known
    // Reset range needs the range set by the case before it. The unlock case passes 0 as the
    // record number, and the request must carry 9, the number of the current record.
    const std::vector<FormCase> cases = {
        {"begin", REQUEST_SETTOBEGIN, [](TDataCursor& c) { c.SetToBegin(); },
         [](const RemoteReading&) { return Handle(kCursor); }, position},
        {"end", REQUEST_SETTOEND, [](TDataCursor& c) { c.SetToEnd(); },
         [](const RemoteReading&) { return Handle(kCursor); }, position},
        {"record number", REQUEST_SETTORECNO, [](TDataCursor& c) { EXPECT_TRUE(c.SetToRecordNumber(5)); },
         [](const RemoteReading&) { return TFakeParams{Int(kCursor), Int(5)}; }, position},
        {"bookmark", REQUEST_SETTOBOOKMARK,
         [&](TDataCursor& c) {
             // A bookmark here is a whole key. Zero-filled to the key length, it equals
             // t.Key("Nut") in the expected request.
             std::vector<uint8_t> bookmark(c.GetKeyLength(), 0);
             std::memcpy(bookmark.data(), "Nut", 3);
             // The return value is the flag that stands before the position in the reply.
             EXPECT_TRUE(c.SetToBookmark(bookmark.data(), true, false));
         },
         [](const RemoteReading& t) { return TFakeParams{Int(kCursor), t.Key("Nut"), Flag(true), Flag(false)}; },
         Joined({{Flag(true)}, position})},
        {"current record", REQUEST_GETCURRECORD,
         [&](TDataCursor& c) {
             // Filled with 1 to show both directions: the request must carry the caller's bytes as
             // they were, and the reply's Record(3) must replace them.
             std::fill(record.begin(), record.end(), 1);
             EXPECT_EQ(c.GetCurrentRecord(record.data(), false), 0);
             EXPECT_EQ(TFakeParam(record.begin(), record.end()), Record(3));
         },
         [](const RemoteReading& t) {
             TFakeParam mine(PartsRecordSize(), 1);
             return t.Positioned({mine, Flag(false)});
         },
         withRecord({Result(0)})},
        {"next", REQUEST_GETNEXTRECORD, [&](TDataCursor& c) { EXPECT_EQ(c.GetNextRecord(record.data()), 0); },
         [](const RemoteReading& t) { return t.Positioned({Int(1)}); }, withRecord({Result(0)})},
        {"record block", REQUEST_READRECORDBLOCK,
         [&](TDataCursor& c) {
             // The count goes both ways: the number of records wanted is sent, and the number
             // received comes back in it.
             int32_t count = 2;
             EXPECT_EQ(c.ReadRecordBlock(count, two.data()), 0);
             EXPECT_EQ(count, 2);
         },
         [](const RemoteReading& t) { return t.Positioned({Int(2)}); },
         Joined({{Result(0)}, position, {Int(2), TFakeParam(2u * PartsRecordSize(), 4)}})},
        {"clone record", REQUEST_CLONECURRECORD,
         [&](TDataCursor& c) { EXPECT_EQ(c.CloneCurrentRecord(record.data()), 0); },
         [](const RemoteReading& t) { return t.Positioned(); }, withRecord({Result(0)})},
        {"find", REQUEST_FIND,
         [&](TDataCursor& c) {
             raw.assign(c.GetKeyLength(), 0);
             std::memcpy(raw.data(), "Nut", 3);
             EXPECT_TRUE(c.FindKey(true, raw.data(), 0, true, 0, record.data()));
         },
         [](const RemoteReading& t) {
             // Two keys are sent: "Bolt" tells where the cursor stands and "Nut" what is looked
             // for.
             return t.Positioned({t.Key("Nut"), Int(0), Flag(true), ParamValue<uint8_t>(0), Flag(true)});
         },
         Joined({{Flag(true)}, position, {Record(3)}})},
        {"range", REQUEST_SETRANGE,
         [&](TDataCursor& c) {
             std::vector<uint8_t> low(c.GetKeyLength(), 0), high(c.GetKeyLength(), 0);
             // One letter is enough, as the remaining bytes are zero, just like those of
             // t.Key("A").
             low[0] = 'A';
             high[0] = 'M';
             c.SetRange(true, low.data(), 0, high.data(), 0);
             EXPECT_TRUE(c.RangeIsActive());
         },
         [](const RemoteReading& t) { return t.Positioned({t.Key("A"), Int(0), t.Key("M"), Int(0)}); }, position},
        {"reset range", REQUEST_RESETRANGE,
         [](TDataCursor& c) {
             c.ResetRange();
             // The range was active at the end of the case before, so this shows that the reset
             // cleared it.
             EXPECT_FALSE(c.RangeIsActive());
         },
         [](const RemoteReading& t) { return t.Positioned(); }, position},
        {"index name", REQUEST_SETINDEXNAME,
         [](TDataCursor& c) {
             c.SetIndexName("ByName");
             // The number of the index is the byte that precedes the position in the reply. The
             // client sends just the name.
             EXPECT_EQ(c.IndexNo(), 1);
         },
         [](const RemoteReading&) { return TFakeParams{Int(kCursor), ParamText("ByName")}; },
         Joined({{ParamValue<uint8_t>(1)}, position})},
        {"append", REQUEST_APPENDRECORD,
         [&](TDataCursor& c) {
             const TFakeParam mine = Record(5);
             std::copy(mine.begin(), mine.end(), record.begin());
             c.AppendRecord(record.data(), true);
         },
         [](const RemoteReading& t) { return t.Positioned({Record(5), Flag(true)}); }, position},
        {"modify", REQUEST_MODIFYRECORD, [&](TDataCursor& c) { c.ModifyRecord(record.data(), true, false); },
         [](const RemoteReading& t) { return t.Positioned({Record(5), Flag(true), Flag(false)}); }, position},
        {"delete", REQUEST_DELETERECORD, [&](TDataCursor& c) { c.DeleteRecord(record.data(), true); },
         [](const RemoteReading& t) { return t.Positioned({Record(5), Flag(true)}); }, position},
        {"flush", REQUEST_FLUSHBUFFERS, [](TDataCursor& c) { c.FlushBuffers(true, false, true, false, true); },
         [](const RemoteReading&) {
             // The flags alternate, so two neighbours sent in the wrong order would show up in the
             // comparison.
             return TFakeParams{Int(kCursor), Flag(true), Flag(false), Flag(true), Flag(false), Flag(true)};
         },
         {}},
        {"unlock", REQUEST_WRITEUNLOCKRECORD, [](TDataCursor& c) { c.UnlockCurrentRecord(0, false); },
         [](const RemoteReading& t) { return t.Positioned({Int(9)}); }, {}},
        {"cancel", REQUEST_CANCELRECORD, [](TDataCursor& c) { c.CancelRecord(); },
         [](const RemoteReading&) { return Handle(kCursor); }, {}},
    };
    // A server of at least 30900 is needed for the cancel case; with an older one the cursor sends
    // an unlock request instead.
    Open(30900);
    for (const FormCase& c : cases) Server().Expect(c.Code).Reply(0, c.Reply);
    ExpectCloseParts(kCursor);
    Opened();
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.What);
        c.Action(*Cursor);
    }
    // The cursor must go before the wait, because the script ends with its close and free and
    // would not finish otherwise.
    Cursor.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    const std::vector<TFakeRequest> requests = Fake->Requests();
    // CONNECTPARAMS, OPENDATADIR, CREATECURSOR, OPENCURSOR, then the table's requests.
    ASSERT_EQ(requests.size(), 4 + cases.size() + 2);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].What);
        EXPECT_EQ(requests[4 + i].Code, cases[i].Code);
        // The expected list is built now, when KeyLength has been set.
        EXPECT_EQ(requests[4 + i].Params, cases[i].Params(*this));
    }
}

// ---- The record block ----------------------------------------------------------------------------------

TFakePosition At(int32_t keyNo, int32_t recordNo) {
    // Everything but the two numbers is the same as in SomePosition, the key "Bolt" included.
    TFakePosition position = SomePosition();
    position.KeyNo = keyNo;
    position.RecordNo = recordNo;
    return position;
}

// One record read ahead: result, position and record.
TFakeParams Ahead(int32_t keyNo, uint8_t fill, uint16_t result = 0) {
    // The record number is derived from the key number, so key 4 comes with record 24 and the two
    // cannot be mistaken for each other.
    return Joined({{Result(result)}, PositionParams(At(keyNo, 20 + keyNo)), {Record(fill)}});
}

TEST_F(RemoteReading, NextAndPriorAreServedFromTheBlockOfTheirOwnDirection) {
    Open();
    // One reply holds two records, each with its own result and position. The client must hand
    // them out one call at a time.
    Server().Expect(REQUEST_GETNEXTRECORD).Reply(0, Joined({Ahead(3, 0x33), Ahead(4, 0x44)}));
    Server().Expect(REQUEST_GETPRIORRECORD).Reply(0, Ahead(3, 0x33));
    // The second entry of this block carries the result 8706, which has to wait until the call
    // that reaches it.
    Server().Expect(REQUEST_GETNEXTRECORD).Reply(0, Joined({Ahead(4, 0x44), Ahead(5, 0, 8706)}));
    ExpectCloseParts(kCursor);
    Opened();
    std::vector<uint8_t> record(PartsRecordSize(), 0);
    auto current = [&] { return TFakeParam(record.begin(), record.end()); };
    EXPECT_EQ(Cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(current(), Record(0x33));
    // The position is that of the record handed out, although the block already holds the one for
    // key 4.
    EXPECT_EQ(Cursor->GetPositionNumber(), 3);
    // The second record of the block: no request.
    EXPECT_EQ(Cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(Cursor->GetPositionNumber(), 4);
    EXPECT_EQ(Cursor->GetRecordNumber(), 24);
    // The other direction asks again, and so does the first direction after it.
    EXPECT_EQ(Cursor->GetPriorRecord(record.data()), 0);
    EXPECT_EQ(Cursor->GetPositionNumber(), 3);
    EXPECT_EQ(Cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(current(), Record(0x44));
    // A result other than 0 zero-fills the buffer.
    EXPECT_EQ(Cursor->GetNextRecord(record.data()), 8706);
    EXPECT_EQ(current(), TFakeParam(PartsRecordSize(), 0));
    Cursor.reset();
    // Five moves led to three requests: next and next, then prior, then next and next again.
    EXPECT_THAT(RequestCodes(),
                ElementsAre(REQUEST_CONNECTPARAMS, REQUEST_OPENDATADIR, REQUEST_CREATECURSOR, REQUEST_OPENCURSOR,
                            REQUEST_GETNEXTRECORD, REQUEST_GETPRIORRECORD, REQUEST_GETNEXTRECORD,
                            REQUEST_CLOSECURSOR, REQUEST_FREECURSOR));
}

// The record for key 4 is still held when SetToBegin runs. It belongs to the old place and must be
// dropped, so the next call asks the server and gets key 1; serving it from the block would give
// 4.
TEST_F(RemoteReading, AnotherMoveBetweenTwoNextsEmptiesTheBlocksUse) {
    Open();
    Server().Expect(REQUEST_GETNEXTRECORD).Reply(0, Joined({Ahead(3, 0x33), Ahead(4, 0x44)}));
    Server().Expect(REQUEST_SETTOBEGIN).Reply(0, PositionParams(At(0, 0)));
    Server().Expect(REQUEST_GETNEXTRECORD).Reply(0, Ahead(1, 0x11));
    ExpectCloseParts(kCursor);
    Opened();
    EXPECT_EQ(Cursor->GetNextRecord(nullptr), 0);
    Cursor->SetToBegin();
    EXPECT_EQ(Cursor->GetNextRecord(nullptr), 0);
    EXPECT_EQ(Cursor->GetPositionNumber(), 1);
}

struct BadBlockCase {
    const char* What;
    TFakeParams Block;
    uint16_t Code;
};

TEST_F(RemoteReading, BadRecordBlockIsAnEngineError) {
    TFakeParams cut = Ahead(3, 0x33);
    // Takes away the last parameter, the record, while the result and the position stay complete.
    cut.pop_back();
    TFakeParams longRecord = Ahead(3, 0x33);
    // Here the record itself changes by one byte and the number of parameters stays right.
    longRecord.back().push_back(0);
    TFakeParams shortRecord = Ahead(3, 0x33);
    shortRecord.back().pop_back();
    TFakePosition longKey = At(3, 23);
    longKey.Key = TFakeParam(kKeyBufferSize + 1, 'k');
    TFakePosition badCount = At(3, 23);
    // The position can be read in full, and just the value is impossible, so the code differs from
    // that of the size errors.
    badCount.Counters.IndexRecordCount = -5;
    const BadBlockCase cases[] = {
        {"a block cut short", cut, KAVORI_UNCOMPRESS},
        {"an empty block", {}, KAVORI_UNCOMPRESS},
        {"a record one byte long", longRecord, KAVORI_UNCOMPRESS},
        {"a record one byte short", shortRecord, KAVORI_UNCOMPRESS},
        {"a key longer than the key buffer", Joined({{Result(0)}, PositionParams(longKey), {Record(1)}}),
         KAVORI_UNCOMPRESS},
        {"a negative record count", Joined({{Result(0)}, PositionParams(badCount), {Record(1)}}),
         KAVORI_HEADERCORRUPT},
        {"a result of one byte", Joined({{Flag(false)}, PositionParams(At(3, 23)), {Record(1)}}),
         KAVORI_UNCOMPRESS},
    };
    Open();
    for (const BadBlockCase& c : cases) {
        Server().Expect(REQUEST_GETNEXTRECORD).Reply(0, c.Block);
        // Each bad block is followed by a move to the beginning, so the next case starts from a
        // known position and sends a request of its own.
        Server().Expect(REQUEST_SETTOBEGIN).Reply(0, PositionParams(At(0, 0)));
    }
    ExpectCloseParts(kCursor);
    Opened();
    // Eight bytes more than a record, filled with a pattern, so that a copy of the record that is
    // one byte too long would overwrite the first of them.
    std::vector<uint8_t> record(PartsRecordSize() + 8, 0xEE);
    for (const BadBlockCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ErrorCodeOf([&] { Cursor->GetNextRecord(record.data()); }), c.Code);
        // Nothing is copied past the record.
        EXPECT_EQ(record[PartsRecordSize()], 0xEE);
        Cursor->SetToBegin();
    }
}

// The buffer has room for two records and the first reply brings three, so copying by the server's
// count would run past its end. The second reply brings fewer than asked, which is allowed.
TEST_F(RemoteReading, RecordBlockOfMoreRecordsThanAskedIsRefused) {
    Open();
    Server().Expect(REQUEST_READRECORDBLOCK)
        .Reply(0, Joined({{Result(0)}, PositionParams(SomePosition()), {Int(3), TFakeParam(3u * PartsRecordSize(), 1)}}));
    Server().Expect(REQUEST_READRECORDBLOCK)
        .Reply(0, Joined({{Result(8706)}, PositionParams(SomePosition()), {Int(1), TFakeParam(PartsRecordSize(), 2)}}));
    ExpectCloseParts(kCursor);
    Opened();
    std::vector<uint8_t> records(2u * PartsRecordSize() + 1, 0xEE);
    int32_t count = 2;
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->ReadRecordBlock(count, records.data()); }), KAVORI_UNCOMPRESS);
    // A refused reply leaves the count as it was, and the second call relies on that to ask for
    // two again.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(records.back(), 0xEE);
    // A result other than 0 does not discard the block: the one record that was read is delivered
    // and the count drops to 1.
    EXPECT_EQ(Cursor->ReadRecordBlock(count, records.data()), 8706);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(records[1], 2);
}

// ---- Record locks: the server locks, the table keeps the bookkeeping ------------------------------------

TEST_F(RemoteReading, LockedReadHoldsTheRecordUntilAModifyUnlocksIt) {
    Open();
    Server().Expect(REQUEST_GETCURRECORD).Reply(0, Joined({{Result(0)}, PositionParams(SomePosition()), {Record(3)}}));
    Server().Expect(REQUEST_MODIFYRECORD).Reply(0, PositionParams(SomePosition()));
    ExpectCloseParts(kCursor);
    Opened();
    std::vector<uint8_t> record(PartsRecordSize(), 0);
    // The second argument asks for the lock. The server takes it as part of the read, and the
    // client then notes the record in the table.
    EXPECT_EQ(Cursor->GetCurrentRecord(record.data(), true), 0);
    // The number 9 is the record number of the position in the reply, not one the caller gave.
    EXPECT_TRUE(Cursor->Table()->IsRecordHeld(9));
    // A second cursor of this process may not hold it too.
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->LockCurrentRecord(9); }), KAVORI_RECLOCKFAILED);
    Cursor->ModifyRecord(record.data(), true, false);
    // The modify request releases the lock on the server as well, so no unlock request follows it
    // in the script.
    EXPECT_FALSE(Cursor->Table()->IsRecordHeld(9));
}

TEST_F(RemoteReading, ClosingTheCursorLetsGoOfItsHeldRecord) {
    Open();
    // The second open finds the table open in this process: no headers.
    ExpectCreate(kCursor + 1);
    Server().Expect(REQUEST_OPENCURSOR).Reply(0, testing::OpenReply(false, false));
    Server().Expect(REQUEST_GETCURRECORD).Reply(0, Joined({{Result(0)}, PositionParams(SomePosition()), {Record(3)}}));
    // Cursor is reset first in the body, so its close and free come before those of the other one.
    ExpectCloseParts(kCursor);
    ExpectCloseParts(kCursor + 1);
    Opened();
    std::unique_ptr<TDataCursor> other = NewCursor();
    other->Open();
    EXPECT_EQ(Cursor->GetCurrentRecord(nullptr, true), 0);
    // Asked through the other cursor, which sees the lock because the table's bookkeeping is
    // shared by both.
    EXPECT_TRUE(other->Table()->IsRecordHeld(9));
    // The server lets go with the cursor; the other cursor of this process may hold it then.
    Cursor.reset();
    EXPECT_FALSE(other->Table()->IsRecordHeld(9));
    // KAVORI_NONE means that the call raised no error. The lock is noted locally, without a
    // request.
    EXPECT_EQ(ErrorCodeOf([&] { other->LockCurrentRecord(9); }), KAVORI_NONE);
    EXPECT_TRUE(other->Table()->IsRecordHeld(9));
    other.reset();
    ASSERT_TRUE(Fake->WaitFinished());
}

struct CancelCase {
    int64_t Version;
    // The one request that CancelRecord must send for this version. The script accepts no other in
    // its place.
    int16_t Sent;
};

class RemoteCancel : public RemoteReading, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(RemoteCancel, CancelReleasesTheHeldRecordAsTheServerVersionAllows) {
    Open(GetParam().Version);
    Server().Expect(REQUEST_GETCURRECORD).Reply(0, Joined({{Result(0)}, PositionParams(SomePosition()), {Record(3)}}));
    Server().Expect(GetParam().Sent).Reply(0);
    ExpectCloseParts(kCursor);
    Opened();
    EXPECT_EQ(Cursor->GetCurrentRecord(nullptr, true), 0);
    EXPECT_TRUE(Cursor->Table()->IsRecordHeld(9));
    Cursor->CancelRecord();
    // The local note is cleared on either path, whichever request told the server.
    EXPECT_FALSE(Cursor->Table()->IsRecordHeld(9));
}

// From 30900 the server cancels; before, the held record is unlocked.
INSTANTIATE_TEST_SUITE_P(Versions, RemoteCancel,
                         ::testing::Values(CancelCase{30900, REQUEST_CANCELRECORD},
                                           CancelCase{31100, REQUEST_CANCELRECORD},
                                           CancelCase{30800, REQUEST_WRITEUNLOCKRECORD},
                                           CancelCase{0, REQUEST_WRITEUNLOCKRECORD}));

TEST_F(RemoteReading, IndexNumberOutsideTheIndexesIsRefused) {
    Open();
    // The byte 40 has the right size and is followed by a good position, so the refusal rests on
    // the number alone.
    Server().Expect(REQUEST_SETINDEXNAME).Reply(0, Joined({{ParamValue<uint8_t>(40)}, PositionParams(SomePosition())}));
    ExpectCloseParts(kCursor);
    Opened();
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->SetIndexName("Other"); }), KAVORI_HEADERCORRUPT);
    // The number is checked before it is stored, so the cursor keeps the index it had from the
    // open.
    EXPECT_EQ(Cursor->IndexNo(), 1);
}

}  // namespace
}  // namespace kavori
