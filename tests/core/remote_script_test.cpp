// One session of a remote cursor through the fake server, from its creation to its free: the
// requests the server records are the script's, in its order.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "tests/core/remote_test_support.h"

namespace kavori {
namespace {

using ::testing::ElementsAre;
using testing::Joined;
using testing::kCursor;
using testing::NotesRecord;
using testing::ParamText;
using testing::ParamValue;
using testing::PartsRecordSize;
using testing::PositionParams;
using testing::PostedBlobParam;
using testing::Record;
using testing::SomePosition;
using testing::TFakeParam;
using testing::TFakeParams;
using testing::TFakePosition;
using testing::TFakeRequest;

// Starts from the shared sample position and replaces the key and record numbers, so the other
// position fields are the same in each scripted reply.
TFakeParams Position(int32_t keyNo, int32_t recordNo) {
    TFakePosition position = SomePosition();
    position.KeyNo = keyNo;
    position.RecordNo = recordNo;
    return PositionParams(position);
}

// A record of Parts with Notes.
TFakeParams WithRecord(int32_t keyNo, uint8_t fill) {
    // The record number follows the key number: key 1 is record 21 and key 2 is record 22. The
    // test's later check of the hold on record 22 depends on this sum.
    return Joined({{ParamValue<uint16_t>(0)}, Position(keyNo, 20 + keyNo), {Record(fill, true)}});
}

using RemoteScript = testing::RemoteTableTest;

// The whole script is queued before Go(), and the calls below must then follow it one by one. The
// 31100 given to Begin matters: it decides the form of the append request checked further down.
TEST_F(RemoteScript, ACursorsSessionSendsTheScriptedRequests) {
    Begin(31100);
    ExpectOpenParts(kCursor, 31100, true);
    // Two records in one reply make a block. The second GetNextRecord takes the 0x22 record from
    // it, which is why REQUEST_GETNEXTRECORD stands just once in the final list.
    Server().Expect(REQUEST_GETNEXTRECORD).Reply(0, Joined({WithRecord(1, 0x11), WithRecord(2, 0x22)}));
    Server().Expect(REQUEST_GETPRIORRECORD).Reply(0, WithRecord(1, 0x11));
    // The leading byte 1 is the found flag that makes FindKey return true, and key number 5 of the
    // position is what GetPositionNumber then gives.
    Server().Expect(REQUEST_FIND).Reply(0, Joined({{ParamValue<uint8_t>(1)}, Position(5, 25)}));
    Server().Expect(REQUEST_SETRANGE).Reply(0, Position(1, 25));
    // The new record's empty Notes is opened on the server, which names its BLOB 21.
    Server().Expect(REQUEST_OPENBLOB).Reply(0, {ParamValue<uint16_t>(0), NotesRecord(0x44, 0, -21)});
    Server().Expect(REQUEST_APPENDRECORD).Check([](const TFakeRequest& r) {
        // From 31100 the modified BLOBs travel with the record: their count, then each one.
        ASSERT_GE(r.Params.size(), 2u);
        // The count is next to last because just one BLOB follows it. With two modified BLOBs it
        // would sit one place further forward.
        EXPECT_EQ(r.Params[r.Params.size() - 2], ParamValue<int32_t>(1));
        EXPECT_EQ(r.Params.back(), PostedBlobParam(21, "note"));
    }).Reply(0, Position(2, 30));
    // Key 2 gives record 22 here, so the locking read below has to leave the table holding record
    // 22.
    Server().Expect(REQUEST_GETCURRECORD).Reply(0, WithRecord(2, 0x33));
    Server().Expect(REQUEST_MODIFYRECORD).Check([](const TFakeRequest& r) {
        // Posted with the append: nothing is modified any more.
        EXPECT_EQ(r.Params.back(), ParamValue<int32_t>(0));
    }).Reply(0, Position(2, 22));
    Server().Expect(REQUEST_DELETERECORD).Reply(0, Position(2, 23));
    // The reply hands out filter handle 3. The activation scripted next must end with that same 3,
    // which shows that the cursor kept the server's handle with the filter.
    Server().Expect(REQUEST_ADDEXPRFILTER).Reply(0, {ParamValue<int32_t>(3), ParamValue<uint8_t>(1)});
    Server().Expect(REQUEST_ACTIVATEFILTER).Check([](const TFakeRequest& r) {
        EXPECT_EQ(r.Params.back(), ParamValue<int32_t>(3));
    }).Reply(0, Position(1, 23));
    ExpectCloseParts(kCursor);
    Go();

    auto cursor = NewCursor();
    cursor->Open();
    std::vector<uint8_t> record(PartsRecordSize(true), 0);
    EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);  // from the same block
    // The fill tells the records apart: 0x22 is the second record of the block, so the call moved
    // on and did not hand out the first one again.
    EXPECT_EQ(TFakeParam(record.begin(), record.end()), Record(0x22, true));
    EXPECT_EQ(cursor->GetPriorRecord(record.data()), 0);
    // The buffer has the cursor's full key length, zero-filled, with a value in its first byte
    // only. The same key serves the search and both ends of the range.
    std::vector<uint8_t> key(cursor->GetKeyLength(), 0);
    key[0] = 'N';
    EXPECT_TRUE(cursor->FindKey(true, key.data(), 0, false, 0, nullptr));
    EXPECT_EQ(cursor->GetPositionNumber(), 5);
    cursor->SetRange(true, key.data(), 0, key.data(), 0);
    // The buffer still holds the record read before, so it is overwritten with a new one whose
    // Notes has no number yet. The number 21 arrives with the reply to the open.
    const TFakeParam fresh = NotesRecord(0x44, 0, 0);
    std::copy(fresh.begin(), fresh.end(), record.begin());
    // Starting from -1 makes the later 0 meaningful: it can only have been written by OpenBlob.
    int64_t size = -1;
    ASSERT_EQ(cursor->OpenBlob(4, record.data(), TBlobBuffer::omWrite, true, true, size), 0);
    EXPECT_EQ(size, 0);
    // Writes the four bytes of "note" at offset 0. No request goes out for this: in the final list
    // REQUEST_OPENBLOB is followed directly by REQUEST_APPENDRECORD, which carries the text.
    ASSERT_EQ(cursor->PutBlob(4, record.data(), 0, "note", 4, true), 0);
    cursor->AppendRecord(record.data(), true);
    EXPECT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
    // The second argument of the read asked for a lock. The client records the hold itself, so it
    // can be checked here without another request, and the modify below has to clear it.
    EXPECT_TRUE(cursor->Table()->IsRecordHeld(22));
    cursor->ModifyRecord(record.data(), true, false);
    EXPECT_FALSE(cursor->Table()->IsRecordHeld(22));
    // Posting does not close the BLOB. It stays open through the append, the read and the modify,
    // and only the delete brings the count to zero.
    EXPECT_EQ(cursor->OpenBlobCount(), 1u);
    cursor->DeleteRecord(record.data(), true);
    // The delete frees the cursor's BLOBs here only: the server's went with its record.
    EXPECT_EQ(cursor->OpenBlobCount(), 0u);
    TFilterOptions options;
    options.Text = "Qty > 5";
    TFilter* filter = cursor->AddFilter(options);
    cursor->ActivateFilter(filter);
    EXPECT_TRUE(filter->Active);
    cursor->Close(false);
    // The cursor must be gone before the codes are compared, because REQUEST_FREECURSOR is the
    // last entry expected.
    cursor.reset();

    // The first two codes come from the fixture's connection and directory, not from a cursor call
    // in this test.
    EXPECT_THAT(RequestCodes(),
                ElementsAre(REQUEST_CONNECTPARAMS, REQUEST_OPENDATADIR, REQUEST_CREATECURSOR, REQUEST_OPENCURSOR,
                            REQUEST_GETNEXTRECORD, REQUEST_GETPRIORRECORD, REQUEST_FIND, REQUEST_SETRANGE,
                            REQUEST_OPENBLOB, REQUEST_APPENDRECORD, REQUEST_GETCURRECORD, REQUEST_MODIFYRECORD, REQUEST_DELETERECORD,
                            REQUEST_ADDEXPRFILTER, REQUEST_ACTIVATEFILTER, REQUEST_CLOSECURSOR,
                            REQUEST_FREECURSOR));
}

// The server reports a record it cannot carry over while it restructures; the callee stops the
// asking, and the answer goes back inside the same request.
TEST_F(RemoteScript, ARestructureAnswersTheServersDataLostCallback) {
    Begin(30800);
    ExpectCreate(kCursor);
    // The server sends a callback in place of a final reply. Its parameters are the cause, the
    // text, the continue flag at 1 and the stop flag at 0, in the order in which the callee
    // receives them.
    Server().Expect(REQUEST_RESTRUCTURETABLE).Callback(8, {ParamValue<uint8_t>(dlKeyViolation), ParamText("ByName"),
                                                           ParamValue<uint8_t>(1), ParamValue<uint8_t>(0)});
    Server().Expect(REQUEST_CALLBACKRESPONSE).Reply(0);
    ExpectPlain(REQUEST_FREECURSOR, kCursor);
    Go();

    std::vector<std::string> seen;
    auto cursor = NewCursor();
    // The lambda captures nothing and reaches the vector through the context pointer, so `seen`
    // must outlive each call that can raise the callback.
    cursor->DataLostCallback = {&seen, [](void* context, TDataCursor*, TDataLossCause cause, const std::string& info,
                                          bool& continueRestructure, bool& stopAsking) {
                                    // The flags are written down before one is changed, so the
                                    // text shows what the server sent: cause 1, "ByName", then 1
                                    // and 0, giving "1 ByName 10".
                                    static_cast<std::vector<std::string>*>(context)->push_back(
                                        std::to_string(cause) + " " + info + " " + std::to_string(continueRestructure) +
                                        std::to_string(stopAsking));
                                    // Only the stop flag is changed. The continue flag keeps the
                                    // server's 1, and both values are sent back.
                                    stopAsking = true;
                                }};
    TTableDefinition def = testing::PartsDefinition();
    // Pads the index list with default entries up to the full slot count.
    def.Indexes.resize(kIndexSlotCount);
    cursor->SetExclusive(true);
    // The cursor is restructured without having been opened, so the list of codes below has no
    // REQUEST_OPENCURSOR between creation and restructure.
    cursor->RestructureTable(0, 0, 1, 0, false, "", "", 1024, def.Fields, 1, def.Indexes, true, -1, nullptr,
                             TCharSet{}, TCharSet{}, false, false, false);
    cursor.reset();

    EXPECT_THAT(seen, ElementsAre("1 ByName 10"));
    EXPECT_THAT(RequestCodes(),
                ElementsAre(REQUEST_CONNECTPARAMS, REQUEST_OPENDATADIR, REQUEST_CREATECURSOR, REQUEST_RESTRUCTURETABLE,
                            REQUEST_CALLBACKRESPONSE, REQUEST_FREECURSOR));
    // Index 4 is the fifth request, the callback response. It carries continue, still 1, and then
    // stop, which the callee raised from 0 to 1.
    EXPECT_EQ(Fake->Requests()[4].Params, (TFakeParams{ParamValue<uint8_t>(1), ParamValue<uint8_t>(1)}));
}

}  // namespace
}  // namespace kavori
