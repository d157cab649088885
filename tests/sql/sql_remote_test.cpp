// The statement on a remote session against the fake server: the bytes of every statement request,
// the prepare and execute replies by server version, the server's callbacks, the retry after a
// lost connection and the local mirror of the transaction statements.
//
// The directory is opened while the session is still local and takes a server handle by hand; the
// session then turns remote, so that statements on it talk to the fake server.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/remote_client.h"
#include "tests/core/remote_test_support.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using sql::REQUEST_CREATESTMT;
using sql::REQUEST_EXECUTESTMT;
using sql::REQUEST_FREESTMT;
using sql::REQUEST_PREPARESTMT;
using sql::REQUEST_SETSTMTPARAMS;

constexpr int32_t kDirectoryHandle = 7;
constexpr int32_t kStatementHandle = 21;

// A whole request frame as the client writes it uncompressed.
std::vector<uint8_t> Frame(int16_t code, const TFakeParams& params) { return EncodeFrame(code, params, false); }

// A server callback: the 16-bit sub-code, then `more`.
TFakeParams CallbackParams(uint16_t subCode, TFakeParams more = {}) {
    more.insert(more.begin(), ParamValue<uint16_t>(subCode));
    return more;
}

TFakeParam Byte(uint8_t value) { return ParamValue<uint8_t>(value); }

// The prepare reply of a server at `version`: kind and the flags it carries.
TFakeParams PreparedReply(int64_t version, uint8_t kind, uint8_t live = 0, uint8_t borrowed = 0,
                          uint8_t selectStar = 0) {
    TFakeParams params = {Byte(kind), Byte(live), Byte(borrowed)};
    if (version >= sql::kSelectStarServerVersion) params.push_back(Byte(selectStar));
    return params;
}

TFakeParams ExecutedReply(double time, int32_t rows) { return {ParamValue<double>(time), ParamValue<int32_t>(rows)}; }

// ---- A SELECT's result on the server: the Parts table of the remote cursor tests ----

constexpr int32_t kResultHandle = 12;

// What the server sends of a result a server at `version` opened: the cursor's open reply
// (handle, name "Result", not exclusive, in memory, temporary, a result, `live`), the table's
// headers, a position and its shape; for a live result that is not select-star (or from a server
// before select-star) the two descriptors ID and Name follow.
TFakeParams ResultReply(int64_t version, bool live, bool selectStar = false,
                        const TFakePosition& position = SomePosition()) {
    TFakeParams reply = {ParamValue<int32_t>(kResultHandle), ParamText("Result"), Flag(false), Flag(true),
                         Flag(true), Flag(true), Flag(live)};
    reply = Joined({reply, OpenReply(true, version >= kReadOnlyFlagServerVersion, position)});
    if (live && !(selectStar && version >= sql::kSelectStarServerVersion)) {
        reply = Joined({reply, {ParamValue<uint16_t>(2), PartsImages().FieldDescs[0], PartsImages().FieldDescs[1]}});
    }
    return reply;
}

// A position of the result: record `recordNo` of 3, under key number `keyNo`.
TFakePosition ResultAt(int32_t keyNo, int32_t recordNo) {
    TFakePosition position = SomePosition();
    position.KeyNo = keyNo;
    position.RecordNo = recordNo;
    position.RecordCount = 3;
    position.Counters.RecordCount = 3;
    return position;
}

// One record of a record block: the result code, the position and the record.
TFakeParams BlockRecord(int32_t keyNo, uint8_t fill, uint16_t result = 0) {
    return Joined({{ParamValue<uint16_t>(result)}, PositionParams(ResultAt(keyNo, keyNo)), {Record(fill)}});
}

// What the statement's callbacks saw.
struct Seen {
    std::vector<std::string> Events;
    bool Password = false;
    bool Abort = false;
};

Seen& Of(void* context) { return *static_cast<Seen*>(context); }

class SqlRemote : public RemoteTest {
protected:
    void SetUp() override {
        Directory = Session.OpenDirectory(kMemoryDatabaseName, "");
        Directory->RemoteHandle = kDirectoryHandle;
    }

    void TearDown() override {
        Statement.reset();
        RemoteTest::TearDown();
    }

    // The handshake with a server at `version` and the statement's creation.
    void ExpectCreate(int64_t version) {
        Server().ExpectConnect(1, version);
        Server().Expect(REQUEST_CREATESTMT).Reply(0, {ParamValue<int32_t>(kStatementHandle)});
    }

    void ExpectPrepare(int64_t version, uint8_t kind) {
        Server().Expect(REQUEST_PREPARESTMT).Reply(0, PreparedReply(version, kind));
    }

    void ExpectFree() { Server().Expect(REQUEST_FREESTMT).Reply(0); }

    // Starts the script and creates the statement.
    void Create() {
        StartAndConnect();
        Statement = std::make_unique<sql::TQueryStatement>(Directory);
    }

    void Execute(uint16_t count = 0, const ParamBlock* block = nullptr) {
        TDataCursor* result = reinterpret_cast<TDataCursor*>(this);
        Statement->Execute(result, count, block ? block->Pointers.data() : nullptr,
                           block ? block->Values.data() : nullptr, false);
        EXPECT_EQ(result, nullptr);
    }

    // Frees the statement and ends the server's script, which must have run to its end; the
    // requests it read. A test going through several scripts calls it after each.
    std::vector<TFakeRequest> EndScript() {
        Statement.reset();
        EXPECT_TRUE(Fake->WaitFinished()) << "the server's script did not run to its end";
        Session.Disconnect();
        Fake->Stop();
        EXPECT_THAT(Fake->Problems(), ::testing::IsEmpty());
        std::vector<TFakeRequest> requests = Fake->Requests();
        Fake.reset();
        return requests;
    }

    // The recorded requests with `code`.
    std::vector<TFakeRequest> RequestsOf(int16_t code) const {
        std::vector<TFakeRequest> found;
        for (const TFakeRequest& r : Fake->Requests()) {
            if (r.Code == code) found.push_back(r);
        }
        return found;
    }

    TDataDirectory* Directory = nullptr;
    std::unique_ptr<sql::TQueryStatement> Statement;
    Seen Calls;
};

// ---- Requests and replies ------------------------------------------------------------------------

TEST_F(SqlRemote, CreateAndFreeSendTheHandles) {
    ExpectCreate(30900);
    ExpectFree();
    Create();
    EXPECT_EQ(Statement->RemoteHandle, kStatementHandle);
    EXPECT_EQ(Statement->Parser, nullptr);
    EXPECT_TRUE(Statement->Queries.empty());
    Statement.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    EXPECT_EQ(RequestsOf(REQUEST_CREATESTMT).at(0).Frame,
              std::vector<uint8_t>({18, 0, 0, 0, 76, 0, 8, 0, 0, 0, 4, 0, 0, 0, kDirectoryHandle, 0, 0, 0}));
    EXPECT_EQ(RequestsOf(REQUEST_FREESTMT).at(0).Frame,
              std::vector<uint8_t>({18, 0, 0, 0, 80, 0, 8, 0, 0, 0, 4, 0, 0, 0, kStatementHandle, 0, 0, 0}));
}

TEST_F(SqlRemote, PrepareRequestAndReplyByServerVersion) {
    const struct Case {
        int64_t version;
        TFakeParams reply;
        uint8_t kind, live, borrowed, selectStar;
        int error;  // 0, or the error the prepare raised
    } cases[] = {
        // Before select-star the reply ends after the borrowed flag.
        {30300, {Byte(1), Byte(1), Byte(0)}, 1, 1, 0, 0, 0},
        {30600, {Byte(1), Byte(1), Byte(1), Byte(1)}, 1, 1, 1, 1, 0},
        {30900, {Byte(2), Byte(0), Byte(0), Byte(0)}, 2, 0, 0, 0, 0},
        // From 30900 a SELECT's result comes with the prepare reply: its directory name when
        // live, then the result cursor's open reply.
        {30900, Joined({{Byte(1), Byte(1), Byte(0), Byte(1), ParamText("ResultDir")}, ResultReply(30900, true)}),
         1, 1, 0, 1, 0},
        {30900, Joined({{Byte(1), Byte(0), Byte(0), Byte(0)}, ResultReply(30900, false)}), 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ExpectCreate(c.version);
        Server().Expect(REQUEST_PREPARESTMT).Reply(0, c.reply);
        ExpectFree();
        Create();
        Statement->RequestLive = 1;
        Statement->SetMaxRowCount(500);
        EXPECT_EQ(ErrorCodeOf([&] { Statement->Prepare("SELECT * FROM t"); }), c.error);
        EXPECT_EQ(Statement->Kind, c.kind);
        EXPECT_EQ(Statement->Live, c.live);
        EXPECT_EQ(Statement->Borrowed, c.borrowed);
        EXPECT_EQ(Statement->SelectStar, c.selectStar);
        // Only a SELECT on a server from 30900 has its result opened by the prepare.
        if (c.kind == sql::skSelect && c.version >= sql::kStatementResultServerVersion) {
            EXPECT_EQ(Statement->RemoteResultName, c.live ? "ResultDir" : sql::kRemoteResultName);
            ASSERT_NE(Statement->RemoteResultCursor, nullptr);
            EXPECT_TRUE(Statement->RemoteResultCursor->IsOpen());
        } else {
            EXPECT_EQ(Statement->RemoteResultCursor, nullptr);
        }
        const std::vector<TFakeRequest> requests = EndScript();
        const TFakeParams sent = {ParamValue<int32_t>(kStatementHandle), ParamValue<int32_t>(15),
                                  ParamText("SELECT * FROM t"), Byte(1), ParamValue<int32_t>(500)};
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(requests[2].Frame, Frame(REQUEST_PREPARESTMT, sent));
    }
}

TEST_F(SqlRemote, BadPrepareRepliesRaiseWithoutReadingPastThem) {
    const struct Case {
        const char* what;
        TFakeParams reply;
    } cases[] = {
        {"kind beyond 12", {Byte(13), Byte(0), Byte(0), Byte(0)}},
        {"live flag 2", {Byte(1), Byte(2), Byte(0), Byte(0)}},
        {"borrowed in two bytes", {Byte(1), Byte(0), ParamValue<uint16_t>(0), Byte(0)}},
        {"select-star missing", {Byte(2), Byte(0), Byte(0)}},
        {"result name of 256 bytes", {Byte(1), Byte(1), Byte(0), Byte(0), ParamText(std::string(256, 'r'))}},
        {"result name missing", {Byte(1), Byte(1), Byte(0), Byte(0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectCreate(30900);
        Server().Expect(REQUEST_PREPARESTMT).Reply(0, c.reply);
        ExpectFree();
        Create();
        EXPECT_EQ(ErrorCodeOf([&] { Statement->Prepare("SELECT * FROM t"); }), KAVORI_UNCOMPRESS);
        // Not sent again: a bad value is no lost connection.
        EXPECT_EQ(EndScript().size(), 4u);
    }
}

TEST_F(SqlRemote, ServerErrorIsRaisedWithItsContextAndNotSentAgain) {
    ExpectCreate(30900);
    Server().Expect(REQUEST_PREPARESTMT).Reply(KAVORI_SQLPARSE, {ParamText("db"), ParamText("t"), ParamText(""),
                                                                 ParamText(""), ParamText(""), ParamText("near FROM")});
    ExpectFree();
    Create();
    const auto error = EngineErrorOf([&] { Statement->Prepare("SELECT FROM t"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_SQLPARSE);
    EXPECT_THAT(error->ErrorMessage, ::testing::HasSubstr("near FROM"));
    Statement.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    EXPECT_THAT(RequestCodes(), ElementsAre(REQUEST_CONNECTPARAMS, REQUEST_CREATESTMT, REQUEST_PREPARESTMT,
                                            REQUEST_FREESTMT));
}

// ---- Parameters ----------------------------------------------------------------------------------

// An INT32 of 9, a NULL INT32 and a memo: the block's descriptors, values and the memo's bytes.
struct ParamsCase {
    ParamsCase()
        : Params({{ftInt32, fstNone, 0, true, {9, 0, 0, 0}},
                  {ftInt32, fstNone, 0, false, {0, 0, 0, 0}},
                  {ftBlob, fstMemo, 0, true, {'m', 'e', 'm', 'o'}}}),
          Block(Params) {}

    // The block as it travels: the count, the descriptors (the memo's says 8 bytes), the values
    // (the memo's slot holds its length and 4 zero bytes) and the memo's bytes.
    TFakeParams Wire() const {
        TFakeParams wire = {ParamValue<uint16_t>(3)};
        for (const auto& d : Block.Descriptors) wire.push_back(d);
        wire.back()[kFieldDescPhysSizeOfs] = 8;
        wire.push_back({1, 9, 0, 0, 0});
        wire.push_back({0, 0, 0, 0, 0});
        wire.push_back({1, 4, 0, 0, 0, 0, 0, 0, 0});
        wire.push_back({'m', 'e', 'm', 'o'});
        return wire;
    }

    std::vector<Param> Params;
    ParamBlock Block;
};

TEST_F(SqlRemote, ParametersTravelBeforeExecuteBelow30900) {
    ParamsCase params;
    ExpectCreate(30600);
    ExpectPrepare(30600, sql::skInsert);
    Server().Expect(REQUEST_SETSTMTPARAMS).Reply(0);
    Server().Expect(REQUEST_EXECUTESTMT).Reply(0, ExecutedReply(0.25, 3));
    ExpectFree();
    Create();
    Statement->Prepare("INSERT INTO t VALUES (?, ?, ?)");
    Execute(3, &params.Block);
    EXPECT_EQ(Statement->ExecutionTime, 0.25);
    EXPECT_EQ(Statement->RowsAffected, 3);
    Statement.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    TFakeParams set = params.Wire();
    set.insert(set.begin(), ParamValue<int32_t>(kStatementHandle));
    EXPECT_EQ(RequestsOf(REQUEST_SETSTMTPARAMS).at(0).Frame, Frame(REQUEST_SETSTMTPARAMS, set));
    EXPECT_EQ(RequestsOf(REQUEST_EXECUTESTMT).at(0).Frame,
              Frame(REQUEST_EXECUTESTMT, {ParamValue<int32_t>(kStatementHandle), Byte(0)}));
}

TEST_F(SqlRemote, ParametersTravelInsideExecuteFrom30900) {
    ParamsCase params;
    ExpectCreate(30900);
    ExpectPrepare(30900, sql::skInsert);
    Server().Expect(REQUEST_EXECUTESTMT).Reply(0, ExecutedReply(1.5, 1));
    ExpectFree();
    Create();
    Statement->Prepare("INSERT INTO t VALUES (?, ?, ?)");
    TDataCursor* result = nullptr;
    Statement->Execute(result, 3, params.Block.Pointers.data(), params.Block.Values.data(), true);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(Statement->ExecutionTime, 1.5);
    Statement.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    TFakeParams sent = params.Wire();
    sent.insert(sent.begin(), ParamValue<int32_t>(kStatementHandle));
    sent.push_back(Byte(1));
    EXPECT_EQ(RequestsOf(REQUEST_EXECUTESTMT).at(0).Frame, Frame(REQUEST_EXECUTESTMT, sent));
    EXPECT_THAT(RequestsOf(REQUEST_SETSTMTPARAMS), ::testing::IsEmpty());
}

TEST_F(SqlRemote, BindParamsAloneSendsTheBlock) {
    ParamsCase params;
    ExpectCreate(30900);
    Server().Expect(REQUEST_SETSTMTPARAMS).Reply(0);
    ExpectFree();
    Create();
    Statement->BindParams(3, params.Block.Pointers.data(), params.Block.Values.data());
    Statement.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    TFakeParams sent = params.Wire();
    sent.insert(sent.begin(), ParamValue<int32_t>(kStatementHandle));
    EXPECT_EQ(RequestsOf(REQUEST_SETSTMTPARAMS).at(0).Params, sent);
}

TEST_F(SqlRemote, SelectResultIsHandedOverAndReadThroughTheRecordBlock) {
    // Below 30900 the result comes with the execute reply (its name first when live, from 30600);
    // from 30900 it opens at prepare and only moves to the position of the execute reply.
    const struct Case {
        int64_t version;
        bool live, selectStar;
        const char* name;
        uint16_t fields;  // 2 when the reply's descriptors were read, else the table's 3
    } cases[] = {
        {30300, true, false, sql::kRemoteResultName, 2},
        {30600, true, false, "ResultDir", 2},
        {30600, true, true, "ResultDir", 3},
        {30600, false, false, sql::kRemoteResultName, 3},
        {30900, true, false, "ResultDir", 2},
        {30900, true, true, "ResultDir", 3},
        {30900, false, false, sql::kRemoteResultName, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version << (c.live ? " live" : "") << (c.selectStar ? " star" : ""));
        const bool atPrepare = c.version >= sql::kStatementResultServerVersion;
        const TFakeParams name =
            c.live && c.version >= sql::kSelectStarServerVersion ? TFakeParams{ParamText("ResultDir")} : TFakeParams{};
        const TFakeParams result = Joined({name, ResultReply(c.version, c.live, c.selectStar)});
        ExpectCreate(c.version);
        TFakeParams prepared = PreparedReply(c.version, sql::skSelect, c.live, 0, c.selectStar);
        Server().Expect(REQUEST_PREPARESTMT).Reply(0, atPrepare ? Joined({prepared, result}) : prepared);
        if (!atPrepare) Server().Expect(REQUEST_SETSTMTPARAMS).Reply(0);
        Server().Expect(REQUEST_EXECUTESTMT)
            .Reply(0, Joined({ExecutedReply(0.5, 3), atPrepare ? PositionParams(ResultAt(0, 0)) : result}));
        Server().Expect(REQUEST_GETNEXTRECORD).Check([](const TFakeRequest& r) {
            ASSERT_FALSE(r.Params.empty());
            EXPECT_EQ(r.Params[0], ParamValue<int32_t>(kResultHandle));
        }).Reply(0, Joined({BlockRecord(1, 0x11), BlockRecord(2, 0x22), BlockRecord(3, 0, 8706)}));
        ExpectFree();
        Create();
        Statement->Prepare("SELECT * FROM Parts");
        EXPECT_EQ(Statement->RemoteResultCursor != nullptr, atPrepare);
        TDataCursor* cursor = nullptr;
        Statement->Execute(cursor, 0, nullptr, nullptr, false);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor, Statement->RemoteResultCursor.get());
        EXPECT_EQ(Statement->RowsAffected, 3);
        EXPECT_EQ(Statement->RemoteResultName, c.name);
        EXPECT_EQ(cursor->GetDirectoryName(), c.name);
        EXPECT_EQ(cursor->GetRemoteHandle(), kResultHandle);
        EXPECT_EQ(cursor->TableName(), "Result");
        EXPECT_TRUE(cursor->ResultTable());
        EXPECT_EQ(cursor->LiveResult(), c.live);
        // At 30900 the position is the execute reply's, before it the open's.
        EXPECT_EQ(cursor->GetPositionNumber(), atPrepare ? 0 : SomePosition().KeyNo);
        ASSERT_EQ(cursor->FieldCount(), c.fields);
        // Select-star fields are named after the result as a base table's are.
        EXPECT_EQ(cursor->FieldDescs()[1].QualifiedName, c.selectStar ? "Result.Name" : "");
        // Two records from one block, then its end.
        std::vector<uint8_t> record(PartsRecordSize(), 0xFF);
        EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
        EXPECT_EQ(TFakeParam(record.begin(), record.end()), Record(0x11));
        EXPECT_EQ(cursor->GetNextRecord(record.data()), 0);
        EXPECT_EQ(TFakeParam(record.begin(), record.end()), Record(0x22));
        EXPECT_EQ(cursor->GetPositionNumber(), 2);
        EXPECT_EQ(cursor->GetNextRecord(record.data()), 8706);
        // The result is the server's: freeing the statement sends FREESTMT alone.
        std::vector<int16_t> codes;
        for (const TFakeRequest& r : EndScript()) codes.push_back(r.Code);
        if (atPrepare) {
            EXPECT_THAT(codes, ElementsAre(REQUEST_CONNECTPARAMS, REQUEST_CREATESTMT, REQUEST_PREPARESTMT,
                                           REQUEST_EXECUTESTMT, REQUEST_GETNEXTRECORD, REQUEST_FREESTMT));
        } else {
            EXPECT_THAT(codes, ElementsAre(REQUEST_CONNECTPARAMS, REQUEST_CREATESTMT, REQUEST_PREPARESTMT,
                                           REQUEST_SETSTMTPARAMS, REQUEST_EXECUTESTMT, REQUEST_GETNEXTRECORD,
                                           REQUEST_FREESTMT));
        }
        EXPECT_TRUE(Session.Directories().size() == 1) << "the result's directory is released";
    }
}

TEST_F(SqlRemote, ExecutingASelectAgainReplacesTheResultBelow30900) {
    ExpectCreate(30600);
    ExpectPrepare(30600, sql::skSelect);
    for (const int32_t keyNo : {4, 6}) {
        Server().Expect(REQUEST_SETSTMTPARAMS).Reply(0);
        Server().Expect(REQUEST_EXECUTESTMT)
            .Reply(0, Joined({ExecutedReply(0, 3), ResultReply(30600, false, false, ResultAt(keyNo, keyNo))}));
    }
    ExpectFree();
    Create();
    Statement->Prepare("SELECT * FROM Parts");
    TDataCursor* first = nullptr;
    Statement->Execute(first, 0, nullptr, nullptr, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetPositionNumber(), 4);
    TDataCursor* second = nullptr;
    Statement->Execute(second, 0, nullptr, nullptr, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetPositionNumber(), 6);
    EXPECT_EQ(Session.Directories().size(), 2u);
}

TEST_F(SqlRemote, BadResultRepliesRaiseWithoutReadingPastThem) {
    TFakeParams longName = ResultReply(30900, false);
    longName[1] = ParamText(std::string(256, 'r'));
    TFakeParams flagMissing = ResultReply(30900, false);
    flagMissing.erase(flagMissing.begin() + 6);
    TFakeParams shapeCut = ResultReply(30900, false);
    shapeCut.pop_back();
    TFakeParams longDescriptor = ResultReply(30900, true);
    longDescriptor.back().push_back(0);
    TFakeParams positionCut = PositionParams(ResultAt(0, 0));
    positionCut.pop_back();
    const struct Case {
        const char* what;
        int64_t version;
        uint8_t live;
        TFakeParams prepared;  // after kind and flags
        TFakeParams executed;  // after time and rows; empty: not executed
    } cases[] = {
        {"a result name of 256 bytes", 30900, 0, longName, {}},
        {"the open reply without its live flag", 30900, 0, flagMissing, {}},
        {"the table's shape cut", 30900, 0, shapeCut, {}},
        {"a descriptor of 769 bytes", 30900, 1, longDescriptor, {}},
        {"the execute reply's position cut", 30900, 0, ResultReply(30900, false), positionCut},
        {"a name where the result's handle belongs", 30600, 0, {}, {ParamText("ResultDir")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TFakeParams name = c.live ? TFakeParams{ParamText("ResultDir")} : TFakeParams{};
        const bool execute = !c.executed.empty();
        ExpectCreate(c.version);
        Server().Expect(REQUEST_PREPARESTMT)
            .Reply(0, Joined({PreparedReply(c.version, sql::skSelect, c.live), name, c.prepared}));
        if (execute && c.version < sql::kStatementResultServerVersion) Server().Expect(REQUEST_SETSTMTPARAMS).Reply(0);
        if (execute) Server().Expect(REQUEST_EXECUTESTMT).Reply(0, Joined({ExecutedReply(0, 1), c.executed}));
        ExpectFree();
        Create();
        TDataCursor* result = nullptr;
        if (execute) {
            Statement->Prepare("SELECT * FROM Parts");
            EXPECT_EQ(ErrorCodeOf([&] { Statement->Execute(result, 0, nullptr, nullptr, false); }), KAVORI_UNCOMPRESS);
        } else {
            EXPECT_EQ(ErrorCodeOf([&] { Statement->Prepare("SELECT * FROM Parts"); }), KAVORI_UNCOMPRESS);
        }
        EXPECT_EQ(result, nullptr);
        // Nothing was sent again, and the statement still frees.
        EXPECT_EQ(EndScript().size(), execute ? (c.version < sql::kStatementResultServerVersion ? 6u : 5u) : 4u);
        EXPECT_EQ(Session.Directories().size(), 1u);
    }
}

TEST_F(SqlRemote, SelectWhoseResultNeverOpenedHasNoResultToMove) {
    ExpectCreate(30900);
    Server().Expect(REQUEST_PREPARESTMT).Reply(0, PreparedReply(30900, sql::skSelect));
    Server().Expect(REQUEST_EXECUTESTMT).Reply(0, Joined({ExecutedReply(0, 1), PositionParams(ResultAt(0, 0))}));
    ExpectFree();
    Create();
    EXPECT_EQ(ErrorCodeOf([&] { Statement->Prepare("SELECT * FROM Parts"); }), KAVORI_UNCOMPRESS);
    TDataCursor* result = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] { Statement->Execute(result, 0, nullptr, nullptr, false); }), KAVORI_REMOTEINVREQUEST);
    EXPECT_EQ(result, nullptr);
}

// ---- Transactions --------------------------------------------------------------------------------

TEST_F(SqlRemote, TransactionStatementsMoveTheLocalDirectory) {
    const struct Case {
        uint8_t kind;
        bool before, after;
    } cases[] = {
        {sql::skStartTransaction, false, true}, {sql::skStartTransaction, true, true},
        {sql::skRollback, true, false},         {sql::skRollback, false, false},
        {sql::skCommit, true, false},           {sql::skCommit, false, false},
        {sql::skInsert, true, true},
    };
    ExpectCreate(30900);
    for (const Case& c : cases) {
        ExpectPrepare(30900, c.kind);
        Server().Expect(REQUEST_EXECUTESTMT).Reply(0, ExecutedReply(0, 0));
    }
    ExpectFree();
    Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        if (c.before && !Directory->InTransaction()) Directory->StartTransaction(true);
        if (!c.before && Directory->InTransaction()) Directory->Rollback(true);
        Statement->Prepare("statement");
        Execute();
        EXPECT_EQ(Directory->InTransaction(), c.after);
    }
    // Only the statement's own requests went out: the directory sent no transaction request.
    Statement.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    for (const int16_t code : RequestCodes()) {
        EXPECT_TRUE(code == REQUEST_CONNECTPARAMS || (code >= REQUEST_CREATESTMT && code <= REQUEST_FREESTMT)) << code;
    }
}

// ---- Server callbacks ----------------------------------------------------------------------------

TEST_F(SqlRemote, PasswordQuestionGetsTheRoutinesAnswerAndReadingGoesOn) {
    ExpectCreate(30900);
    Server().Expect(REQUEST_PREPARESTMT).Frame(KAVORI_REMOTECALLBACK, CallbackParams(11));
    Server().Expect(REQUEST_CALLBACKRESPONSE).Frame(KAVORI_REMOTECALLBACK, CallbackParams(11));
    Server().Expect(REQUEST_CALLBACKRESPONSE).Reply(0, PreparedReply(30900, sql::skInsert));
    Server().Expect(REQUEST_PREPARESTMT).Frame(KAVORI_REMOTECALLBACK, CallbackParams(11));
    Server().Expect(REQUEST_CALLBACKRESPONSE).Reply(0, PreparedReply(30900, sql::skDelete));
    ExpectFree();
    Create();
    // Yes to the first question, no to the second.
    Statement->SetPasswordCallback(&Calls, [](void* context, sql::TQueryStatement*) {
        Of(context).Events.push_back("password");
        return Of(context).Events.size() == 1;
    });
    Statement->Prepare("INSERT INTO t VALUES (1)");
    EXPECT_EQ(Statement->Kind, sql::skInsert);
    EXPECT_EQ(Calls.Events.size(), 2u);
    Statement->SetPasswordCallback(nullptr, nullptr);  // without a routine the answer is no
    Statement->Prepare("DELETE FROM t");
    EXPECT_EQ(Statement->Kind, sql::skDelete);
    Statement.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    std::vector<TFakeParams> answers;
    for (const TFakeRequest& r : RequestsOf(REQUEST_CALLBACKRESPONSE)) answers.push_back(r.Params);
    EXPECT_THAT(answers, ElementsAre(TFakeParams{Byte(1)}, TFakeParams{Byte(0)}, TFakeParams{Byte(0)}));
}

TEST_F(SqlRemote, ProgressEchoesTheAbortFlagAsTheRoutineLeftIt) {
    ExpectCreate(30900);
    ExpectPrepare(30900, sql::skUpdate);
    Server().Expect(REQUEST_EXECUTESTMT).Frame(KAVORI_REMOTECALLBACK,
                                               CallbackParams(12, {ParamValue<uint16_t>(40), Byte(0)}));
    Server().Expect(REQUEST_CALLBACKRESPONSE).Frame(KAVORI_REMOTECALLBACK,
                                                    CallbackParams(12, {ParamValue<uint16_t>(80), Byte(1)}));
    Server().Expect(REQUEST_CALLBACKRESPONSE).Reply(0, ExecutedReply(0, 0));
    ExpectFree();
    Create();
    // Asks to stop at 40%, lets the server's own abort at 80% stand.
    Statement->SetProgressCallback(&Calls, [](void* context, sql::TQueryStatement*, uint16_t percent, bool& abort) {
        Of(context).Events.push_back(std::to_string(percent) + (abort ? " abort" : ""));
        if (percent == 40) abort = true;
    });
    Statement->Prepare("UPDATE t SET a = 1");
    Execute();
    EXPECT_THAT(Calls.Events, ElementsAre("40", "80 abort"));
    Statement.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    std::vector<TFakeParams> answers;
    for (const TFakeRequest& r : RequestsOf(REQUEST_CALLBACKRESPONSE)) answers.push_back(r.Params);
    EXPECT_THAT(answers, ElementsAre(TFakeParams{Byte(1)}, TFakeParams{Byte(1)}));
}

TEST_F(SqlRemote, PreparedStatementsOfAScriptMoveTheLocalTransaction) {
    // START TRANSACTION; INSERT ...; COMMIT; START TRANSACTION; ROLLBACK, each announced while the
    // script runs on the server; the step callback and an unknown callback in between.
    ExpectCreate(30600);
    ExpectPrepare(30600, sql::skStartTransaction);
    Server().Expect(REQUEST_SETSTMTPARAMS).Reply(0);
    Server()
        .Expect(REQUEST_EXECUTESTMT)
        .Frame(KAVORI_REMOTECALLBACK, CallbackParams(13, PreparedReply(30600, sql::skStartTransaction)))
        .Frame(KAVORI_REMOTECALLBACK, CallbackParams(14, {ParamValue<uint16_t>(1)}))
        .Frame(KAVORI_REMOTECALLBACK, CallbackParams(13, PreparedReply(30600, sql::skInsert, 1, 1, 1)))
        .Frame(KAVORI_REMOTECALLBACK, CallbackParams(99, {ParamText("whatever")}))
        .Frame(KAVORI_REMOTECALLBACK, CallbackParams(13, PreparedReply(30600, sql::skCommit)))
        .Frame(KAVORI_REMOTECALLBACK, CallbackParams(14, {ParamValue<uint16_t>(2)}))
        .Frame(KAVORI_REMOTECALLBACK, CallbackParams(13, PreparedReply(30600, sql::skStartTransaction)))
        .Frame(KAVORI_REMOTECALLBACK, CallbackParams(13, PreparedReply(30600, sql::skRollback)))
        .Frame(KAVORI_REMOTECALLBACK, CallbackParams(13, PreparedReply(30600, sql::skInsert)))
        .Reply(0, ExecutedReply(0, 4));
    ExpectFree();
    Create();
    Statement->StepCallback = {&Calls, [](void* context, sql::TQueryStatement* statement, uint16_t step) {
                                   Of(context).Events.push_back(
                                       "step " + std::to_string(step) +
                                       (statement->Directory->InTransaction() ? " in" : " out"));
                               }};
    Statement->Prepare("START TRANSACTION; INSERT INTO t VALUES (1); COMMIT; START TRANSACTION; ROLLBACK; ...");
    EXPECT_FALSE(Directory->InTransaction());  // preparing starts nothing
    Execute();
    EXPECT_THAT(Calls.Events, ElementsAre("step 1 in", "step 2 out"));
    EXPECT_FALSE(Directory->InTransaction());
    EXPECT_EQ(Statement->Kind, sql::skInsert);
    EXPECT_EQ(Statement->RowsAffected, 4);
    Statement.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    EXPECT_THAT(RequestsOf(REQUEST_CALLBACKRESPONSE), ::testing::IsEmpty());
}

TEST_F(SqlRemote, CallbackSubCodeIsOneOrTwoBytes) {
    ExpectCreate(30900);
    Server().Expect(REQUEST_PREPARESTMT).Callback(14, {ParamValue<uint16_t>(5)}).Reply(0, PreparedReply(30900, 2));
    // A bad callback fails the reply loop, so the request goes once more (on the connection that
    // is still open) before the failure is raised.
    for (int i = 0; i < 2; ++i) {
        Server().Expect(REQUEST_PREPARESTMT).Frame(KAVORI_REMOTECALLBACK, {TFakeParam{14, 0, 0}, ParamValue<uint16_t>(6)});
    }
    ExpectFree();
    Create();
    Statement->StepCallback = {&Calls, [](void* context, sql::TQueryStatement*, uint16_t step) {
                                   Of(context).Events.push_back(std::to_string(step));
                               }};
    Statement->Prepare("INSERT INTO t VALUES (1)");
    EXPECT_EQ(ErrorCodeOf([&] { Statement->Prepare("DELETE FROM t"); }), KAVORI_UNCOMPRESS);
    EXPECT_THAT(Calls.Events, ElementsAre("5"));
}

// ---- Lost connections ----------------------------------------------------------------------------

TEST_F(SqlRemote, RequestIsSentOnceMoreAfterALostConnection) {
    ExpectCreate(30900);
    Server().Expect(REQUEST_PREPARESTMT).Drop();
    Server().Expect(REQUEST_RECONNECT).Reply(0);
    Server().Expect(REQUEST_PREPARESTMT).Reply(0, PreparedReply(30900, sql::skDelete));
    Server().Expect(REQUEST_EXECUTESTMT).Drop();
    Server().Expect(REQUEST_RECONNECT).Reply(0);
    Server().Expect(REQUEST_EXECUTESTMT).Drop();
    Server().Expect(REQUEST_RECONNECT).Reply(0);  // for FREESTMT
    ExpectFree();
    Create();
    Statement->Prepare("DELETE FROM t");
    EXPECT_EQ(Statement->Kind, sql::skDelete);
    EXPECT_EQ(ErrorCodeOf([&] { Execute(); }), KAVORI_REMOTECOMMLOST);
    EXPECT_FALSE(Session.Connected);
    Statement.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    const std::vector<TFakeRequest> prepares = RequestsOf(REQUEST_PREPARESTMT);
    ASSERT_EQ(prepares.size(), 2u);
    EXPECT_EQ(prepares[0].Frame, prepares[1].Frame);
    EXPECT_EQ(prepares[1].Connection, 2);
}

TEST_F(SqlRemote, FreeingSwallowsAFailingRequest) {
    ExpectCreate(30900);
    Server().Expect(REQUEST_FREESTMT).Drop();
    Server().Expect(REQUEST_RECONNECT).Reply(0);
    Server().Expect(REQUEST_FREESTMT).Reply(KAVORI_REMOTECOMMLOST, {});
    Create();
    EXPECT_NO_THROW(Statement.reset());
    ASSERT_TRUE(Fake->WaitFinished());
    EXPECT_EQ(RequestsOf(REQUEST_FREESTMT).size(), 2u);
}

}  // namespace
}  // namespace kavori::testing
