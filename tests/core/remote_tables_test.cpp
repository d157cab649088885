// A remote cursor's table operations, full-text parameters and filter requests against the fake
// server: what each request carries and what the cursor keeps of the reply.
#include <memory>

#include "engine/core/char_sets.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "tests/core/remote_test_support.h"

namespace kavori {
namespace {

using ::testing::ElementsAre;
using testing::ErrorCodeOf;
using testing::Flag;
using testing::Handle;
using testing::kCursor;
using testing::ParamText;
using testing::ParamValue;
using testing::PositionParams;
using testing::SomePosition;
using testing::TFakeParam;
using testing::TFakeParams;
using testing::TFakeRequest;

using RemoteTables = testing::RemoteTableTest;

// Expectations are queued in the order the calls below trigger them: each rename or delete costs a
// GETDATAHEADER and then its own request. The third call stops after the header read, so two
// deletes need only one scripted DELETETABLE. The cursor is never opened, which is why its end is
// a lone FREECURSOR with no CLOSECURSOR before it.
TEST_F(RemoteTables, DeleteAndRenameReadTheHeaderThenAskTheServer) {
    Begin();
    ExpectCreate(kCursor);
    Server().Expect(REQUEST_GETDATAHEADER).Reply(0, {testing::PartsImages().DataHeader});
    Server().Expect(REQUEST_RENAMETABLE).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue(kCursor), ParamText("Parts"), Flag(true), ParamText("Stock")));
    }).Reply(0);
    Server().Expect(REQUEST_GETDATAHEADER).Reply(0, {testing::PartsImages().DataHeader});
    Server().Expect(REQUEST_DELETETABLE).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue(kCursor), ParamText("Parts"), Flag(true)));
    }).Reply(0);
    // A missing table: the header read fails and nothing is deleted.
    Server().Expect(REQUEST_GETDATAHEADER).Reply(KAVORI_OSENOENT, {{}, {}, {}, {}, {}, {}});
    ExpectPlain(REQUEST_FREECURSOR, kCursor);
    // Go starts the server's script and connects the session, so the expectations are set up
    // before it.
    Go();
    auto cursor = NewCursor();
    // Arrives as the Flag(true) after the table name in both the rename and the delete request.
    cursor->SetInMemory(true);
    cursor->RenameTable("Stock");
    // A rename leaves the cursor's own table name alone, so the delete that follows still names
    // "Parts" and not "Stock".
    EXPECT_EQ(cursor->TableName(), "Parts");
    cursor->DeleteTable();
    EXPECT_EQ(ErrorCodeOf([&] { cursor->DeleteTable(); }), KAVORI_OSENOENT);
    // Releasing the cursor sends the scripted FREECURSOR, the last entry TearDown waits for before
    // it disconnects the session.
    cursor.reset();
}

// The open reply reports 12 records and the reply to EMPTYTABLE the same position with a count of
// 0. GetRecordCount going from 12 to 0 shows that the cursor takes its count from the latest
// reply.
TEST_F(RemoteTables, EmptyTableReadsTheNewPosition) {
    Begin();
    ExpectOpenParts(kCursor, 30800);
    TFakeParams empty = PositionParams(SomePosition());
    // Slot 2 of the position parameters is the record count; the other slots keep the values of
    // SomePosition.
    empty[2] = ParamValue<int32_t>(0);  // no records left
    Server().Expect(REQUEST_EMPTYTABLE).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue(kCursor)));
    }).Reply(0, empty);
    ExpectCloseParts(kCursor);
    Go();
    auto cursor = NewCursor();
    cursor->SetExclusive(true);
    cursor->Open();
    EXPECT_EQ(cursor->GetRecordCount(), 12);
    cursor->EmptyTable();
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    cursor.reset();
}

// One server version and whether LoadTextIndexParams sends a request to it.
struct TextParamsCase {
    int64_t Version;
    bool Asks;
};

class RemoteTextParams : public RemoteTables, public ::testing::WithParamInterface<TextParamsCase> {};

// For 30300 no TEXTINDEXPARAMS is scripted, so sending one would be a mismatch, and the stop words
// and space characters stay empty.
TEST_P(RemoteTextParams, ParametersComeFromTheServerFrom30400) {
    TCharSet space{};
    // A character set is a bit array with eight characters to a byte: '-' is 45, so it sets bit 5
    // of byte 5.
    space['-' / 8] |= 1 << ('-' % 8);
    Begin(GetParam().Version);
    // The version goes in here too because it decides whether the open reply includes the
    // read-only flag.
    ExpectOpenParts(kCursor, GetParam().Version);
    if (GetParam().Asks) {
        // Scripted once although the load is called twice below. The reply gives the number of
        // stop words, here 2, then the words themselves, then the space characters as text.
        Server().Expect(REQUEST_TEXTINDEXPARAMS).Check([](const TFakeRequest& r) {
            EXPECT_THAT(r.Params, ElementsAre(ParamValue(kCursor)));
        }).Reply(0, {ParamValue<int32_t>(2), ParamText("and"), ParamText("the"), ParamText(CharSetToStr(space)),
                     ParamText("")});
    }
    ExpectCloseParts(kCursor);
    Go();
    auto cursor = NewCursor();
    cursor->Open();
    cursor->LoadTextIndexParams();
    cursor->LoadTextIndexParams();  // once per cursor
    if (GetParam().Asks) {
        EXPECT_THAT(cursor->TextStopWords().Items(), ElementsAre("and", "the"));
        EXPECT_EQ(cursor->TextSpaceChars(), space);
    } else {
        EXPECT_EQ(cursor->TextStopWords().Count(), 0);
        EXPECT_EQ(cursor->TextSpaceChars(), TCharSet{});
    }
    cursor.reset();
}

// The two versions on either side of the limit: 30300 must not ask, 30400 must.
INSTANTIATE_TEST_SUITE_P(Versions, RemoteTextParams,
                         ::testing::Values(TextParamsCase{30300, false}, TextParamsCase{30400, true}));

// The server's handle 61, returned when the filter is added, is kept in RemoteHandle and
// identifies the filter in each later request. The callback itself is not among the parameters
// sent.
TEST_F(RemoteTables, FilterRequestsCarryThePositionAndTheServersHandle) {
    Begin();
    ExpectOpenParts(kCursor, 30800);
    Server().Expect(REQUEST_ADDCALLBACKFILTER).Check([](const TFakeRequest& r) {
        // Handle, within earlier filters, cost rule; no estimate before 31100.
        EXPECT_THAT(r.Params, ElementsAre(ParamValue(kCursor), Flag(true), Flag(false)));
    }).Reply(0, {ParamValue<int32_t>(61)});
    // The order of the codes has to match the calls below. Each request has five parameters, the
    // cursor handle first and the filter handle last, and each reply brings a position.
    for (const int16_t code : {REQUEST_ACTIVATEFILTER, REQUEST_DEACTIVATEFILTER, REQUEST_DROPFILTER}) {
        Server().Expect(code).Check([](const TFakeRequest& r) {
            ASSERT_EQ(r.Params.size(), 5u);
            EXPECT_EQ(r.Params[0], ParamValue(kCursor));
            EXPECT_EQ(r.Params[4], ParamValue<int32_t>(61));
        }).Reply(0, PositionParams(SomePosition()));
    }
    ExpectCloseParts(kCursor);
    Go();
    auto cursor = NewCursor();
    cursor->Open();
    TFilterOptions options;
    options.Callback = [](void*, TDataCursor*, const uint8_t*, int32_t) { return true; };
    options.WithinEarlierFilters = true;
    TFilter* filter = cursor->AddFilter(options);
    EXPECT_EQ(filter->RemoteHandle, 61);
    cursor->ActivateFilter(filter);
    EXPECT_TRUE(filter->Active);
    cursor->DeactivateFilter(filter);
    EXPECT_FALSE(filter->Active);
    cursor->DropFilter(filter);
    // It is gone: a second drop is refused before anything is sent.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->DropFilter(filter); }), KAVORI_NOSUCHFILTER);
    cursor.reset();
}

// Parts opens with ByName as index 1 and active. The two DELETEINDEX replies begin with the index
// number the cursor is to use next: 0 is accepted, 77 is beyond the table's indexes and is
// rejected.
TEST_F(RemoteTables, IndexRequestsCarryTheDescriptorOrTheName) {
    const TIndexDescImage byQty = testing::IndexDesc("ByQty", {3}, true);
    Begin();
    ExpectOpenParts(kCursor, 30800);
    Server().Expect(REQUEST_ADDSECONDARYINDEX).Check([](const TFakeRequest& r) {
        ASSERT_EQ(r.Params.size(), 3u);
        EXPECT_EQ(r.Params[0], ParamValue(kCursor));
        // The descriptor as checked: its key length and key field count filled in.
        ASSERT_EQ(r.Params[1].size(), kIndexDescSize);
        EXPECT_EQ(IndexDescName(r.Params[1].data()), "ByQty");
        EXPECT_EQ(r.Params[1][kIdxDescFieldCountOfs], 1);
        EXPECT_GT(IndexDescKeyLength(r.Params[1].data()), 0);
        EXPECT_EQ(r.Params[2], Flag(true));
    }).Reply(0);
    Server().Expect(REQUEST_DELETEINDEX).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue(kCursor), ParamText("ByName"), Flag(true)));
    }).Reply(0, testing::Joined({{ParamValue<uint8_t>(0)}, PositionParams(SomePosition())}));
    // Answers the delete of "ByQty"; the call for "Nothing" in between uses up no scripted entry.
    Server().Expect(REQUEST_DELETEINDEX).Reply(0, testing::Joined({{ParamValue<uint8_t>(77)}, PositionParams(SomePosition())}));
    ExpectCloseParts(kCursor);
    Go();
    auto cursor = NewCursor();
    cursor->SetExclusive(true);
    cursor->Open();
    cursor->AddIndex(byQty.data(), true);
    // The reply to ADDSECONDARYINDEX has no parameters, so the client enters the index in its own
    // list, at 2 behind ByName. The active index stays 1.
    EXPECT_EQ(cursor->Table()->IndexFile().FindIndex("ByQty"), 2);
    EXPECT_EQ(cursor->IndexNo(), 1);
    cursor->DeleteIndex("ByName", true);
    EXPECT_EQ(cursor->IndexNo(), 0);
    // An unknown name is refused before anything is sent; a bad index number in the reply after.
    EXPECT_EQ(ErrorCodeOf([&] { cursor->DeleteIndex("Nothing", true); }), KAVORI_INVALIDINDEXNAME);
    EXPECT_EQ(ErrorCodeOf([&] { cursor->DeleteIndex("ByQty", true); }), KAVORI_HEADERCORRUPT);
    // The rejected 77 has not replaced the index number from the earlier delete.
    EXPECT_EQ(cursor->IndexNo(), 0);
    cursor.reset();
}

}  // namespace
}  // namespace kavori
