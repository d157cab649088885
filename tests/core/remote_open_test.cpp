// A cursor of a remote session against the fake server: created, opened, cloned, refreshed,
// closed and freed by requests, and the replies that describe a table and a position read with
// every value checked.
#include <memory>

#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_wire.h"
#include "tests/core/remote_test_support.h"

namespace kavori {
namespace {

using ::testing::ElementsAre;
using testing::CounterParams;
using testing::ErrorCodeOf;
using testing::Joined;
using testing::OpenTailParams;
using testing::ParamText;
using testing::ParamValue;
using testing::PositionParams;
using testing::TableInfoParams;
using testing::TFakeParam;
using testing::TFakeParams;
using testing::TFakePosition;
using testing::TFakeRequest;
using testing::TFakeTableImages;

using RemoteOpen = testing::RemoteTableTest;
using testing::kDirectoryHandle;
using testing::kFieldCount;
using testing::OpenReply;
using testing::PartsImages;
using testing::PartsRecordSize;
using testing::SomePosition;
using testing::Handle;

// The script of expected requests is queued first, Go() starts the session, and the cursor calls
// after it must produce those requests in that order. The final list of codes shows that nothing
// else was sent, and that connecting and opening the directory come before the cursor is created.
TEST_F(RemoteOpen, CursorLivesOnTheServerFromCreationToDestruction) {
    Begin();
    ExpectCreate(7);
    // The parameters are the handle from the create reply, the table name and three flag bytes.
    // The first flag is 1 because SetExclusive(true) runs before Open; set later, it would miss
    // this request.
    Server().Expect(REQUEST_OPENCURSOR).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(7), ParamText("Parts"), ParamValue<uint8_t>(1),
                                          ParamValue<uint8_t>(0), ParamValue<uint8_t>(0)));
    }).Reply(0, OpenReply(true, true));
    ExpectPlain(REQUEST_CLOSECURSOR, 7);
    ExpectPlain(REQUEST_FREECURSOR, 7);
    Go();
    auto cursor = NewCursor();
    // The handle is known before Open, because it comes with the create reply.
    EXPECT_EQ(cursor->GetRemoteHandle(), 7);
    cursor->SetExclusive(true);
    cursor->Open();
    EXPECT_TRUE(cursor->IsOpen());
    EXPECT_EQ(cursor->IndexNo(), 1);
    EXPECT_EQ(cursor->FieldCount(), kFieldCount);
    EXPECT_EQ(cursor->RecordSize(), PartsRecordSize());
    EXPECT_EQ(cursor->GetPositionNumber(), 2);
    // The count arrives with the position in the open reply and has to reach both the cursor and
    // its table, so both are read.
    EXPECT_EQ(cursor->GetRemoteRecordCount(), 12);
    EXPECT_EQ(cursor->Table()->GetRecordCount(), 12);
    EXPECT_EQ(cursor->GetLastAutoIncValue(), 40);
    EXPECT_FALSE(cursor->BeforeFirst());
    EXPECT_FALSE(cursor->AfterLast());
    // Close sends CLOSECURSOR and leaves the server's cursor allocated. The destructor then sends
    // FREECURSOR without a second close, which the list of codes below confirms.
    cursor->Close(false);
    EXPECT_FALSE(cursor->IsOpen());
    // The cursor is destroyed before the codes are compared, since its destructor sends the last
    // of them.
    cursor.reset();
    EXPECT_THAT(RequestCodes(), ElementsAre(REQUEST_CONNECTPARAMS, REQUEST_OPENDATADIR, REQUEST_CREATECURSOR,
                                            REQUEST_OPENCURSOR, REQUEST_CLOSECURSOR, REQUEST_FREECURSOR));
}

// Whether the open reply carries the table's headers: the client must read exactly what the
// server sent, so a wrong decision fails the open.
struct HeaderCase {
    // Passed to Begin as the server's version. The value 0 behaves like a version before 30500.
    int64_t Version;
    bool SecondIsResult;
    // Says what the fake server puts in the second reply. It must equal the decision the client
    // makes by itself from the version and the result flag, because the reply holds no sign of
    // which form it has.
    bool SecondCarriesHeaders;
};

class RemoteOpenHeaders : public RemoteOpen, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RemoteOpenHeaders, SecondOpenReadsHeadersAsTheServerVersionDecides) {
    const HeaderCase c = GetParam();
    // The second argument of OpenReply follows the version: a case of 30600 gives false and one of
    // 30800 gives true. Both opens of a case use the same value, as both talk to the same server.
    const bool flag = c.Version >= 30800;
    Begin(c.Version);
    ExpectCreate(1);
    ExpectCreate(2);
    // The first open carries the headers in each case, since no cursor has the table open yet. The
    // cases vary just the second reply.
    Server().Expect(REQUEST_OPENCURSOR).Reply(0, OpenReply(true, flag));
    Server().Expect(REQUEST_OPENCURSOR).Reply(0, OpenReply(c.SecondCarriesHeaders, flag));
    ExpectPlain(REQUEST_CLOSECURSOR, 1);
    ExpectPlain(REQUEST_FREECURSOR, 1);
    // A result cursor is neither closed nor freed on the server by the cursor.
    if (!c.SecondIsResult) {
        ExpectPlain(REQUEST_CLOSECURSOR, 2);
        ExpectPlain(REQUEST_FREECURSOR, 2);
    }
    Go();
    auto first = NewCursor();
    auto second = NewCursor();
    // Set after creation and before Open, because the open uses it to decide whether headers
    // follow. With 30600 a result cursor expects them although the first cursor has the table
    // open, while an ordinary one does not.
    second->SetResultTable(c.SecondIsResult);
    first->Open();
    second->Open();
    EXPECT_EQ(second->FieldCount(), kFieldCount);
    // The position follows the headers in the reply. A client that read headers which were not
    // sent, or skipped ones that were, would take the count from the wrong parameter.
    EXPECT_EQ(second->GetRemoteRecordCount(), 12);
    // The first cursor goes before the second to match the script, which expects handle 1 to be
    // closed and freed ahead of handle 2.
    first.reset();
    second.reset();
}

INSTANTIATE_TEST_SUITE_P(Versions, RemoteOpenHeaders,
                         ::testing::Values(HeaderCase{0, false, true},       // before 30500 always
                                           HeaderCase{30400, false, true},   //
                                           HeaderCase{30500, false, false},  // only the table's first open
                                           HeaderCase{30500, true, false},   //
                                           HeaderCase{30600, false, false},  // flags equal: first counted open
                                           HeaderCase{30600, true, true},    // exactly one flag set: always
                                           HeaderCase{30800, false, false}));

TEST_F(RemoteOpen, ReadOnlyFlagsComeWithTheHeadersFromServer30800) {
    Begin(30800);
    ExpectCreate(3);
    // The reply is put together from its three parts, table description, position and tail, so
    // that the flags at the end of the table description can differ from those of the usual
    // OpenReply.
    Server().Expect(REQUEST_OPENCURSOR)
        .Reply(0, Joined({TableInfoParams(PartsImages(), true, false, true), PositionParams(SomePosition()),
                          OpenTailParams(1, 0, 0, kFieldCount, PartsRecordSize())}));
    ExpectPlain(REQUEST_CLOSECURSOR, 3);
    ExpectPlain(REQUEST_FREECURSOR, 3);
    Go();
    auto cursor = NewCursor();
    cursor->Open();
    // The attribute makes the table read-only and the cursor lock-free.
    EXPECT_TRUE(cursor->Table()->IsReadOnly());
    EXPECT_TRUE(cursor->Table()->HasReadOnlyAttribute());
    // The test does not call SetReadOnly, so this value can come just from the flags in the reply.
    EXPECT_TRUE(cursor->ReadOnly());
    cursor.reset();
}

TEST_F(RemoteOpen, CloneTakesItsHandleFromTheCloneReplyAndSendsNoOpen) {
    Begin();
    ExpectCreate(7);
    Server().Expect(REQUEST_OPENCURSOR).Reply(0, OpenReply(true, true));
    // The clone's position differs from the source's on purpose: key number 3 instead of 2, and at
    // the end. The checks below would fail if the clone copied the source's position instead of
    // reading the reply.
    TFakePosition there = SomePosition();
    there.KeyNo = 3;
    there.AtEnd = true;
    Server().Expect(REQUEST_CLONECURSOR).Check([](const TFakeRequest& r) {
        // An assertion rather than an expectation, because the lines after it index the parameters
        // and must not run on a shorter list.
        ASSERT_EQ(r.Params.size(), 4u);
        EXPECT_EQ(r.Params[0], ParamValue<int32_t>(7));
        // The position key, zero-filled to the index's key length, then the two crack flags.
        TFakeParam key = ParamText("Bolt");
        key.resize(r.Params[1].size(), 0);
        // The expected key was resized to the length of the received one, so a bare four-byte
        // "Bolt" would pass the next comparison. This check makes sure that there is padding to
        // compare.
        EXPECT_GT(r.Params[1].size(), 4u);
        EXPECT_EQ(r.Params[1], key);
        // Both flags are 0 because they describe the source, which stands on a record. The at-end
        // flag in the reply belongs to the clone.
        EXPECT_EQ(r.Params[2], ParamValue<uint8_t>(0));
        EXPECT_EQ(r.Params[3], ParamValue<uint8_t>(0));
    }).Reply(0, Joined({Handle(8), PositionParams(there), OpenTailParams(1, 0, 0, kFieldCount, PartsRecordSize())}));
    // The clone is reset before its source below, so handle 8 is closed and freed ahead of handle
    // 7. Each of the two has its own pair of requests.
    ExpectPlain(REQUEST_CLOSECURSOR, 8);
    ExpectPlain(REQUEST_FREECURSOR, 8);
    ExpectPlain(REQUEST_CLOSECURSOR, 7);
    ExpectPlain(REQUEST_FREECURSOR, 7);
    Go();
    auto cursor = NewCursor();
    // Set on the source alone; the clone has to report it as well without a call of its own.
    cursor->SetReadOnly(true);
    cursor->Open();
    std::unique_ptr<TDataCursor> clone = cursor->Clone();
    EXPECT_EQ(clone->GetRemoteHandle(), 8);
    EXPECT_TRUE(clone->IsOpen());
    EXPECT_TRUE(clone->ReadOnly());
    EXPECT_EQ(clone->GetPositionNumber(), 3);
    EXPECT_TRUE(clone->AfterLast());
    // Both cursors point to one table object, which is how state kept by the table is shared
    // between them.
    EXPECT_EQ(clone->Table(), cursor->Table());
    clone.reset();
    cursor.reset();
    // There is one CREATECURSOR and one OPENCURSOR for two cursors: the clone request does the
    // work of both for the second.
    EXPECT_THAT(RequestCodes(),
                ElementsAre(REQUEST_CONNECTPARAMS, REQUEST_OPENDATADIR, REQUEST_CREATECURSOR, REQUEST_OPENCURSOR,
                            REQUEST_CLONECURSOR, REQUEST_CLOSECURSOR, REQUEST_FREECURSOR, REQUEST_CLOSECURSOR,
                            REQUEST_FREECURSOR));
}

TEST_F(RemoteOpen, RefreshSendsThePositionAndReadsTheNewOne) {
    Begin();
    ExpectCreate(4);
    TFakePosition before = SomePosition();
    // Puts the cursor before the first record after the open, so that the refresh request has a
    // flag to carry and the reply has one to clear.
    before.AtBeginning = true;
    Server().Expect(REQUEST_OPENCURSOR).Reply(0, OpenReply(true, true, before));
    TFakePosition after = SomePosition();
    after.KeyNo = 1;
    after.RecordCount = 30;
    // The new count of 30 is set in the position and in its counters, and the second counter, 41,
    // is what GetLastAutoIncValue must return afterwards.
    after.Counters = {30, 41, 700001.0, 30};
    Server().Expect(REQUEST_REFRESH).Check([](const TFakeRequest& r) {
        ASSERT_EQ(r.Params.size(), 4u);
        EXPECT_EQ(r.Params[0], ParamValue<int32_t>(4));
        // Of the two crack flags the one for the beginning comes first: 1 and 0 here, for a cursor
        // that is before the first record and not after the last.
        EXPECT_EQ(r.Params[2], ParamValue<uint8_t>(1));
        EXPECT_EQ(r.Params[3], ParamValue<uint8_t>(0));
    }).Reply(0, PositionParams(after));
    ExpectPlain(REQUEST_CLOSECURSOR, 4);
    ExpectPlain(REQUEST_FREECURSOR, 4);
    Go();
    auto cursor = NewCursor();
    cursor->Open();
    EXPECT_TRUE(cursor->BeforeFirst());
    cursor->Refresh();
    // The flag set by the open must be overwritten by the reply's, not merged with it.
    EXPECT_FALSE(cursor->BeforeFirst());
    EXPECT_EQ(cursor->GetPositionNumber(), 1);
    EXPECT_EQ(cursor->GetRemoteRecordCount(), 30);
    EXPECT_EQ(cursor->Table()->GetRecordCount(), 30);
    EXPECT_EQ(cursor->GetLastAutoIncValue(), 41);
    cursor.reset();
}

// Three calls lead to two requests. The first call sends 1, the repeated true sends nothing, and
// false sends 0. A request for the repeated call would meet the script's 0 with a 1 and fail.
TEST_F(RemoteOpen, SuppressAutoIncIsSentOnlyWhenItChanges) {
    Begin();
    ExpectCreate(4);
    Server().Expect(REQUEST_OPENCURSOR).Reply(0, OpenReply(true, true));
    Server().Expect(REQUEST_SUPPRESSAUTOINC).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(4), ParamValue<uint8_t>(1)));
    }).Reply(0);
    Server().Expect(REQUEST_SUPPRESSAUTOINC).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(4), ParamValue<uint8_t>(0)));
    }).Reply(0);
    ExpectPlain(REQUEST_CLOSECURSOR, 4);
    ExpectPlain(REQUEST_FREECURSOR, 4);
    Go();
    auto cursor = NewCursor();
    cursor->Open();
    cursor->SuppressAutoInc(true);
    cursor->SuppressAutoInc(true);
    cursor->SuppressAutoInc(false);
    cursor.reset();
}

// The table is not opened here, so the script has a create and a free but neither an open nor a
// close.
TEST_F(RemoteOpen, HeaderOfAClosedTableComesFromTheServer) {
    Begin();
    ExpectCreate(6);
    // The 1 after the name mirrors SetInMemory(true), which therefore has to come before
    // GetDataHeader.
    Server().Expect(REQUEST_GETDATAHEADER).Check([](const TFakeRequest& r) {
        EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(6), ParamText("Parts"), ParamValue<uint8_t>(1)));
    }).Reply(0, {PartsImages().DataHeader});
    // The second call gets 126 zero bytes in place of a header and must end in an error instead of
    // filling the caller's structure.
    Server().Expect(REQUEST_GETDATAHEADER).Reply(0, {TFakeParam(126, 0)});
    ExpectPlain(REQUEST_FREECURSOR, 6);
    Go();
    auto cursor = NewCursor();
    cursor->SetInMemory(true);
    TDataHeaderInfo header;
    cursor->GetDataHeader(header);
    // This form of std::equal compares as many bytes as header.Bytes holds, so the image that the
    // fake server sends must be at least that long.
    EXPECT_TRUE(std::equal(header.Bytes.begin(), header.Bytes.end(), PartsImages().DataHeader.begin()));
    EXPECT_EQ(ErrorCodeOf([&] { cursor->GetDataHeader(header); }), KAVORI_UNCOMPRESS);
    cursor.reset();
}

// ---- Values of a reply checked before use ------------------------------------------------------------

struct BadOpenCase {
    const char* What;
    TFakeParams Reply;
    // The engine error that Open must raise. In this table a parameter that is missing or has the
    // wrong size gives KAVORI_UNCOMPRESS, and a readable value that is out of range or contradicts
    // the rest gives KAVORI_HEADERCORRUPT.
    uint16_t Code;
};

// One cursor goes through all the cases in turn, so each case also shows that the failed open
// before it left the cursor fit to be opened again.
TEST_F(RemoteOpen, BadOpenReplyIsAnEngineErrorAndLeavesTheCursorClosed) {
    const TFakeParams info = TableInfoParams(PartsImages(), true);
    const TFakeParams position = PositionParams(SomePosition());
    TFakeTableImages tooMany = PartsImages();
    // The count in the header and the number of descriptors are raised together. With the count
    // alone changed, the reply would run out of descriptors and fail for another reason.
    StoreLE<uint16_t>(tooMany.DataHeader.data() + dhFieldCount, 1025);
    tooMany.FieldDescs.resize(1025, tooMany.FieldDescs[0]);
    TFakeTableImages shortDesc = PartsImages();
    // One byte is taken from the second descriptor. The reply of this case needs no tail, since
    // reading stops at the descriptor.
    shortDesc.FieldDescs[1].pop_back();
    TFakePosition longKey = SomePosition();
    // One byte more than the buffer holds, the smallest key that must be refused.
    longKey.Key = TFakeParam(kKeyBufferSize + 1, 'k');
    TFakeTableImages longIndexKey = PartsImages();
    // Adding kIndexDescSize steps over descriptor 0, so the key length changed is that of
    // descriptor 1.
    StoreLE<uint16_t>(longIndexKey.IndexHeader.data() + kIdxDescriptorsOfs + kIndexDescSize + kIdxDescKeyLengthOfs,
                      kKeyBufferSize + 1);
    TFakeTableImages fieldOutside = PartsImages();
    // The third field now starts two bytes before the end of the record, so its value, being wider
    // than two bytes, runs past the end.
    StoreLE<uint16_t>(fieldOutside.FieldDescs[2].data() + kFieldDescOffsetOfs, PartsRecordSize() - 2);
    TFakePosition negativeCount = SomePosition();
    negativeCount.Counters.RecordCount = -1;
    const BadOpenCase cases[] = {
        {"1025 fields", Joined({TableInfoParams(tooMany, true), position, OpenTailParams(1, 0, 0, 1025, 0)}),
         KAVORI_HEADERCORRUPT},
        {"a short descriptor", Joined({TableInfoParams(shortDesc, true), position}), KAVORI_UNCOMPRESS},
        {"a key longer than the key buffer", Joined({info, PositionParams(longKey)}), KAVORI_UNCOMPRESS},
        {"a negative record count", Joined({info, PositionParams(negativeCount)}), KAVORI_HEADERCORRUPT},
        {"index 33", Joined({info, position, OpenTailParams(33, 0, 0, kFieldCount, PartsRecordSize())}),
         KAVORI_HEADERCORRUPT},
        {"another record size",
         Joined({info, position, OpenTailParams(1, 0, 0, kFieldCount, PartsRecordSize() + 1)}),
         KAVORI_HEADERCORRUPT},
        {"a cut reply", Joined({info, position, {ParamValue<uint8_t>(1)}}), KAVORI_UNCOMPRESS},
        {"a field that leaves the record",
         Joined({TableInfoParams(fieldOutside, true), position,
                 OpenTailParams(1, 0, 0, kFieldCount, PartsRecordSize())}),
         KAVORI_HEADERCORRUPT},
        {"an index whose keys are longer than the key buffer",
         Joined({TableInfoParams(longIndexKey, true), position,
                 OpenTailParams(1, 0, 0, kFieldCount, PartsRecordSize())}),
         KAVORI_HEADERCORRUPT},
    };
    Begin();
    ExpectCreate(9);
    for (const BadOpenCase& c : cases) {
        Server().Expect(REQUEST_OPENCURSOR).Reply(0, c.Reply);
        // The server has answered the open with success and holds the cursor open, so the client
        // must close it when it rejects the contents. The free comes once, after the last case.
        ExpectPlain(REQUEST_CLOSECURSOR, 9);
    }
    ExpectPlain(REQUEST_FREECURSOR, 9);
    Go();
    auto cursor = NewCursor();
    for (const BadOpenCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ErrorCodeOf([&] { cursor->Open(); }), c.Code);
        EXPECT_FALSE(cursor->IsOpen());
        // A rejected reply must not leave a partly filled table attached to the cursor.
        EXPECT_EQ(cursor->Table(), nullptr);
    }
    cursor.reset();
}

// ---- Descriptor and open replies of a statement's result ---------------------------------------------

// A computed field "Twice" (int32) after the table's fields.
TFakeParam ComputedDesc() {
    // Number 4 continues the numbering of the table's fields, and the int32 type is what adds four
    // bytes to the record when the result's fields are prepared.
    TFieldDescImage d = testing::MakeField(4, "Twice", ftInt32);
    // This byte marks the field as computed, which makes the reader look for an expression tree
    // after the descriptors.
    d[fdComputed] = 1;
    return TFakeParam(d.begin(), d.end());
}

// Builds the written form of a tree with a single node, a reference to column "Qty", for use as a
// reply parameter.
TFakeParam TreeBytes() {
    TExpTokenPtr node = NewExpTokenPtr();
    node->TokenClass = tcColumn;
    node->Text = "Qty";
    node->ColumnName = "Qty";
    node->FieldNumber = 3;
    uint8_t* buffer = nullptr;
    // The writer allocates the buffer and hands it back through the reference, which is why it
    // starts as null and has to be released here once its bytes are copied.
    const int32_t size = WriteExpTokenTree(node.get(), buffer);
    TFakeParam bytes(buffer, buffer + size);
    FreeMemAndNil(buffer);
    return bytes;
}

// The layout is a 16-bit count, the descriptors of the table, the computed one, and then, on
// request, the size of the tree and the tree. The size is thus the last parameter but one and the
// tree the last, which the damaged replies below rely on.
TFakeParams DescriptorsReply(bool withTree) {
    TFakeParams reply{ParamValue<uint16_t>(kFieldCount + 1)};
    for (const TFakeParam& desc : PartsImages().FieldDescs) reply.push_back(desc);
    reply.push_back(ComputedDesc());
    if (withTree) {
        const TFakeParam tree = TreeBytes();
        reply.push_back(ParamValue<int32_t>(static_cast<int32_t>(tree.size())));
        reply.push_back(tree);
    }
    return reply;
}

// The statement layer sends its own requests; the cursor reads their replies. Sends `code` with
// the cursor's handle.
void SendPlain(TDataCursor& cursor, int16_t code) {
    const int32_t handle = cursor.GetRemoteHandle();
    // A cursor may come here without having sent any request, as the result cursor of the next
    // test does, so the connection is made sure of first.
    cursor.EnsureConnected();
    cursor.SetRequestCode(code);
    cursor.BeginRequest();
    cursor.AddRequestParam(&handle, sizeof handle);
    cursor.EndRequest();
    cursor.ExecuteRequest();
    // An error reported by the server is raised here. The parameters of the reply stay unread for
    // the ReadOpenReply or ReadDescriptorsReply call that comes next.
    cursor.CheckReplyError();
}

TEST_F(RemoteOpen, OpenReplyOfAResultSetsHandleNameAndOptions) {
    Begin();
    // The five bytes after the name, 0 1 1 1 0, answer the five option checks below in the same
    // order.
    Server().Expect(REQUEST_OPENCURSOR).Reply(0, {ParamValue<int32_t>(12), ParamText("Result"), ParamValue<uint8_t>(0),
                                                 ParamValue<uint8_t>(1), ParamValue<uint8_t>(1),
                                                 ParamValue<uint8_t>(1), ParamValue<uint8_t>(0)});
    // The same handle and name as before, but the reply ends after the first option.
    Server().Expect(REQUEST_OPENCURSOR).Reply(0, {ParamValue<int32_t>(12), ParamText("Result"), ParamValue<uint8_t>(0)});
    Go();
    // Built directly instead of through NewCursor, and the script has no CREATECURSOR: the handle
    // 12 comes from the open reply.
    TDataCursor cursor(Directory, true);
    SendPlain(cursor, REQUEST_OPENCURSOR);
    cursor.ReadOpenReply();
    EXPECT_EQ(cursor.GetRemoteHandle(), 12);
    EXPECT_EQ(cursor.TableName(), "Result");
    EXPECT_FALSE(cursor.Exclusive());
    EXPECT_TRUE(cursor.InMemory());
    EXPECT_TRUE(cursor.TemporaryTable());
    EXPECT_TRUE(cursor.ResultTable());
    EXPECT_FALSE(cursor.LiveResult());
    // A cut reply changes nothing.
    SendPlain(cursor, REQUEST_OPENCURSOR);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.ReadOpenReply(); }), KAVORI_UNCOMPRESS);
    EXPECT_TRUE(cursor.InMemory());
    // A result cursor is not freed on the server by its destructor: the script has no FREECURSOR.
}

class RemoteDescriptors : public RemoteOpen {
protected:
    // Creates (handle 3) and opens a cursor on Parts; it is closed and freed by the end of the test.
    void OpenParts(int64_t version) {
        Begin(version);
        ExpectOpenParts(3, version);
    }
    // Called after a test has queued its own requests, because the script is kept in order and the
    // close comes last.
    void CloseParts() { ExpectCloseParts(3); }
};

TEST_F(RemoteDescriptors, ComputedFieldTreesAreReadAndPlacedAfterTheRecord) {
    OpenParts(30800);
    // The request code serves just as a carrier here. What is tested is how ReadDescriptorsReply
    // reads the parameters scripted for it.
    Server().Expect(REQUEST_GETDATAHEADER).Reply(0, DescriptorsReply(true));
    CloseParts();
    Go();
    auto cursor = NewCursor();
    cursor->Open();
    SendPlain(*cursor, REQUEST_GETDATAHEADER);
    cursor->ReadDescriptorsReply();
    ASSERT_EQ(cursor->FieldCount(), kFieldCount + 1);
    const TCursorFieldDesc& twice = cursor->FieldDescs()[kFieldCount];
    // The next two lines dereference the expression, so the test stops here if it is null.
    ASSERT_NE(twice.Expression, nullptr);
    EXPECT_EQ(twice.Expression->Text, "Qty");
    EXPECT_EQ(twice.Expression->FieldNumber, 3);
    EXPECT_TRUE(cursor->HasComputedFields());
    cursor->PrepareResultFields();
    // Taken again after PrepareResultFields, so that the checks do not depend on the earlier
    // reference still being valid.
    const TCursorFieldDesc& prepared = cursor->FieldDescs()[kFieldCount];
    // The computed value starts right where the table's own record ends. The record then grows by
    // the four bytes of the int32 and one byte more.
    EXPECT_EQ(LoadLE<uint16_t>(&prepared.Desc[kFieldDescOffsetOfs]), PartsRecordSize());
    EXPECT_EQ(cursor->RecordSize(), PartsRecordSize() + 4 + 1);
    EXPECT_EQ(prepared.QualifiedName, "Parts.Twice");
    // The list is indexed from 0 and source field numbers count from 1, so entry 1 names field 2.
    EXPECT_EQ(cursor->FieldDescs()[1].SourceFieldNo, 2);
    EXPECT_EQ(cursor->FieldDescs()[1].SourceDatabase, "Main");
    cursor.reset();
}

TEST_F(RemoteDescriptors, BeforeServer30800NoTreeFollowsAComputedField) {
    OpenParts(30700);
    Server().Expect(REQUEST_GETDATAHEADER).Reply(0, DescriptorsReply(false));
    CloseParts();
    Go();
    auto cursor = NewCursor();
    cursor->Open();
    SendPlain(*cursor, REQUEST_GETDATAHEADER);
    cursor->ReadDescriptorsReply();
    ASSERT_EQ(cursor->FieldCount(), kFieldCount + 1);
    // The field itself is still accepted as the last one of the list; it just has no expression.
    EXPECT_EQ(cursor->FieldDescs()[kFieldCount].Expression, nullptr);
    cursor.reset();
}

struct BadDescriptorsCase {
    const char* What;
    TFakeParams Reply;
    uint16_t Code;
};

TEST_F(RemoteDescriptors, BadDescriptorsReplyKeepsTheFieldList) {
    TFakeParams tooMany{ParamValue<uint16_t>(1025)};
    // One parameter for the count and 1025 for the descriptors make 1026, so the reply is complete
    // and is refused for the count alone.
    tooMany.resize(1026, PartsImages().FieldDescs[0]);
    TFakeParams sizeNotTheTrees = DescriptorsReply(true);
    // The stated size is one more than the bytes of the tree that follows.
    sizeNotTheTrees[sizeNotTheTrees.size() - 2] =
        ParamValue<int32_t>(static_cast<int32_t>(sizeNotTheTrees.back().size() + 1));
    TFakeParams damagedTree = DescriptorsReply(true);
    damagedTree.back().resize(damagedTree.back().size() / 2);
    // The size is corrected to the halved tree, so the size check passes and the error comes from
    // decoding the tree, with a code of its own.
    damagedTree[damagedTree.size() - 2] = ParamValue<int32_t>(static_cast<int32_t>(damagedTree.back().size()));
    TFakeParams treeMissing = DescriptorsReply(false);
    TFakeParams shortDesc = DescriptorsReply(true);
    // Parameter 0 is the count, so parameter 1 is the first descriptor, which grows by one byte to
    // 769.
    shortDesc[1].push_back(0);
    const BadDescriptorsCase cases[] = {
        {"1025 descriptors", tooMany, KAVORI_HEADERCORRUPT},
        {"a tree size that is not the tree's", sizeNotTheTrees, KAVORI_UNCOMPRESS},
        {"a damaged tree", damagedTree, KAVORI_REMOTEINVREQUEST},
        {"no tree after a computed field", treeMissing, KAVORI_UNCOMPRESS},
        {"a descriptor of 769 bytes", shortDesc, KAVORI_UNCOMPRESS},
    };
    OpenParts(30800);
    // No close is scripted between the cases, unlike for bad open replies: the cursor stays open
    // after a bad descriptors reply.
    for (const BadDescriptorsCase& c : cases) Server().Expect(REQUEST_GETDATAHEADER).Reply(0, c.Reply);
    CloseParts();
    Go();
    auto cursor = NewCursor();
    cursor->Open();
    for (const BadDescriptorsCase& c : cases) {
        SCOPED_TRACE(c.What);
        SendPlain(*cursor, REQUEST_GETDATAHEADER);
        EXPECT_EQ(ErrorCodeOf([&] { cursor->ReadDescriptorsReply(); }), c.Code);
        // Some cases fail after all the descriptors were read, at the tree, and even then the list
        // from the open must stay in place.
        EXPECT_EQ(cursor->FieldCount(), kFieldCount);
        EXPECT_FALSE(cursor->HasComputedFields());
    }
    cursor.reset();
}

}  // namespace
}  // namespace kavori
