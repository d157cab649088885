// The bytes of the requests whose form changes with the server's version, each built by the client
// and compared byte for byte with the frame made from its parameter list.
#include <functional>
#include <memory>

#include "engine/core/char_sets.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_wire.h"
#include "tests/core/remote_test_support.h"

namespace kavori {
namespace {

using testing::EncodeFrame;
using testing::Flag;
using testing::Handle;
using testing::BlobParam;
using testing::Joined;
using testing::kCursor;
using testing::NotesRecord;
using testing::ParamText;
using testing::ParamValue;
using testing::PartsRecordSize;
using testing::PositionParams;
using testing::PostedBlobParam;
using testing::SomePosition;
using testing::TFakeParam;
using testing::TFakeParams;
using testing::TFakeRequest;

// Takes the descriptor images byte for byte, so a definition's expected parameters are exactly the
// images that its action handed to the cursor.
template <typename T>
TFakeParam Bytes(const T& image) {
    return TFakeParam(image.begin(), image.end());
}

// What a row leaves for its expected parameters.
struct Made {
    // The action fills these while it runs, and the Expected function reads them afterwards. A
    // member that a row's action does not set stays empty.
    std::vector<TFieldDescImage> Fields;
    std::vector<TIndexDescImage> Indexes;
    TFakeParam Tree;
    TFakeParam Key;
    TFakeParam Record;  // the record as the request carries it
};

// A request the server answers before the one the row compares.
struct Answered {
    int16_t Code;
    TFakeParams Reply;
};

// A row is one request at one server version. Action drives the cursor and fills Made, then
// Expected turns Made into the parameter list, so Expected has no meaning before Action has run.
struct GoldenCase {
    const char* What;
    int64_t Version;
    bool Open;  // the row runs on an open cursor
    int16_t Code;
    std::function<void(TDataCursor&, Made&)> Action;
    std::function<TFakeParams(const Made&)> Expected;
    // The parameters of the server's answer to the compared request, sent with the reply code 0.
    // They must suit the version, since the cursor reads them while the action is still running.
    TFakeParams Reply;
    bool LeavesClosed = false;  // the action leaves the cursor closed: nothing to close at the end
    bool Blob = false;          // the table has the BLOB field Notes (field 4)
    // Requests that the action itself causes before the compared one. Each entry moves the
    // compared request one place further in the server's list, so a missing entry makes the test
    // look at the wrong frame.
    std::vector<Answered> Before = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes. It has to stay in the namespace of GoldenCase for that.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.What; }

// ---- CREATETABLE ----

// One space character and one stop word, so that the full-text parameters show in the bytes.
TCharSet SpaceOnly() {
    TCharSet space{};
    // The set has one bit per character, eight to a byte. The space is character 32, so this sets
    // bit 0 of byte 4.
    space[' ' / 8] |= 1 << (' ' % 8);
    return space;
}

TLanguageStringList StopWordAnd() {
    TLanguageStringList words(0, 0);
    words.Add("and");
    return words;
}

void CreateParts(TDataCursor& cursor, Made& made) {
    TTableDefinition def = testing::PartsDefinition();
    // Made keeps copies of the definition, and the cursor is given those copies, so the expected
    // parameters cannot drift from what was passed in.
    made.Fields = def.Fields;
    made.Indexes = def.Indexes;
    const TLanguageStringList words = StopWordAnd();
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 0, 3, 1, false, "", "Stock", 1024, made.Fields, 1, made.Indexes, true, &words, SpaceOnly(),
                       TCharSet{}, true);
}

// Language id to primary optional, as a new table and a restructure both send them.
TFakeParams DefinitionParams(const Made& made, bool withText) {
    // The first eight values repeat the arguments of CreateParts and RestructureParts in their
    // order. The ninth is the number of fields, and it must agree with the number of descriptors
    // pushed by the loop below.
    TFakeParams params{ParamValue<uint16_t>(0), ParamValue<uint16_t>(0),    ParamValue<uint16_t>(3),
                       ParamValue<uint16_t>(1), Flag(false),               ParamText(""),
                       ParamText("Stock"),      ParamValue<uint16_t>(1024), ParamValue<uint16_t>(3)};
    for (const TFieldDescImage& field : made.Fields) params.push_back(Bytes(field));
    // The count is 1, as passed by the callers, yet two descriptors follow, those of slots 0 and
    // 1. The definition therefore needs at least two entries in Indexes.
    params.push_back(ParamValue<uint8_t>(1));
    params.push_back(Bytes(made.Indexes[0]));
    params.push_back(Bytes(made.Indexes[1]));
    // The rows ask for this part from version 30400 on. At 30300 the primary optional flag follows
    // the index descriptors directly, even though the action passes the same stop word and
    // character sets.
    if (withText) {
        // The caller's full-text slot; none in a definition without one.
        params.push_back(made.Indexes.size() > kFullTextIndex ? Bytes(made.Indexes[kFullTextIndex])
                                                              : TFakeParam(kIndexDescSize, 0));
        // The number of stop words comes first, then each word as a parameter of its own, then the
        // two character sets as text. The second set has no characters and so travels as an empty
        // text.
        params.push_back(ParamValue<int32_t>(1));
        params.push_back(ParamText("and"));
        params.push_back(ParamText(CharSetToStr(SpaceOnly())));
        params.push_back(ParamText(""));
    }
    params.push_back(Flag(true));  // primary optional
    return params;
}

TFakeParams CreateParams(const Made& made, bool withText) {
    // Two flags stand between the table name and the definition here, whereas a restructure sends
    // only one.
    TFakeParams params = Joined({{ParamValue<int32_t>(kCursor), ParamText("Parts"), Flag(false), Flag(false)},
                                 DefinitionParams(made, withText)});
    params.push_back(Flag(true));  // replace
    return params;
}

// ---- RESTRUCTURETABLE ----

void RestructureParts(TDataCursor& cursor, Made& made) {
    TTableDefinition def = testing::PartsDefinition();
    made.Fields = def.Fields;
    made.Indexes = def.Indexes;
    // Grows the list to the full number of slots. DefinitionParams then finds a full-text slot in
    // the caller's list, where a shorter list makes it send a descriptor of zeros.
    made.Indexes.resize(kIndexSlotCount);
    const TLanguageStringList words = StopWordAnd();
    cursor.SetExclusive(true);
    cursor.RestructureTable(0, 0, 3, 1, false, "", "Stock", 1024, made.Fields, 1, made.Indexes, true, 40, &words,
                            SpaceOnly(), TCharSet{}, true, false, true);
}

TFakeParams RestructureParams(const Made& made, bool withText) {
    TFakeParams params =
        Joined({{ParamValue<int32_t>(kCursor), ParamText("Parts"), Flag(false)}, DefinitionParams(made, withText)});
    // The order on the wire differs from that of the call. The 40 is passed before the stop words
    // but sent after the primary optional flag, behind all the full-text parameters.
    for (const TFakeParam& param : {ParamValue<int32_t>(40), Flag(true), Flag(false), Flag(true)}) {
        params.push_back(param);  // last auto-increment value, no backup, the two server flags
    }
    return params;
}

// ---- ADDEXPRFILTER ----

// A filter whose tree holds a function, so that its two forms differ.
void AddUpperFilter(TDataCursor& cursor, Made& made, bool linked) {
    TFilterOptions options;
    options.Text = "UPPER(Name) = 'BOLT'";
    // Set for all three filter rows, although only the 31100 row expects a parameter for it. The
    // older rows thus show that the request leaves it out.
    options.Estimate = true;
    options.CostRule = true;
    TFilter* filter = cursor.AddFilter(options);
    // These two values come from the reply in kFilterReply, so they prove that the cursor took
    // over the server's handle and optimize level.
    EXPECT_EQ(filter->RemoteHandle, 44);
    EXPECT_EQ(filter->OptimizeLevel, 2);
    // MoveArgumentsToLinks changes the tree it is given, so the expected bytes are made from a
    // copy and the filter held by the cursor keeps its own form.
    TExpTokenPtr copy(CopyExpTokenTree(filter->Expression));
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    if (linked) {
        MoveArgumentsToLinks(copy.get());
        size = WriteExpTokenTreeLinked(copy.get(), buffer);
    } else {
        size = WriteExpTokenTree(copy.get(), buffer);
    }
    // The writer allocates the buffer and leaves it to the caller, so the bytes are copied out
    // before it is freed.
    made.Tree.assign(buffer, buffer + size);
    FreeMemAndNil(buffer);
}

TFakeParams FilterParams(const Made& made, bool estimate) {
    // The size of the tree goes ahead of the tree as a number of its own. The tree's bytes come
    // from the form that the row's action chose, linked at 30300 and with argument lists later.
    TFakeParams params{ParamValue<int32_t>(kCursor), ParamValue<int32_t>(static_cast<int32_t>(made.Tree.size())),
                       made.Tree, Flag(true), Flag(false), Flag(true)};
    if (estimate) params.push_back(Flag(true));
    return params;
}

// ---- APPENDRECORD and CANCELRECORD ----

TFakeParam Record() {
    // Filled with a repeated non-zero byte, so that a record sent cleared or cut short would show
    // in the comparison.
    TFakeParam record(PartsRecordSize(), 6);
    record[0] = 0;
    return record;
}

void Append(TDataCursor& cursor, Made& made) {
    // No call has moved the cursor since it was opened, so the request must carry the key it got
    // from opening. The text is padded with zeros to the full key length, as the key is sent at
    // that length.
    made.Key = ParamText("Bolt");
    made.Key.resize(cursor.GetKeyLength(), 0);
    TFakeParam record = Record();
    cursor.AppendRecord(record.data(), true);
}

TFakeParams AppendParams(const Made& made, bool blobs) {
    TFakeParams params{ParamValue<int32_t>(kCursor), made.Key, Flag(false), Flag(false), Record(), Flag(true)};
    // The number of BLOBs sent along with the record. The 30800 row expects no such parameter at
    // all, while a row with an open BLOB has 1 here, followed by its content.
    if (blobs) params.push_back(ParamValue<int32_t>(0));  // no modified BLOB
    return params;
}

// Serves two rows. From 30900 the cancel is a request of its own with just the handle, and the key
// goes unused. At 30800 it goes out as REQUEST_WRITEUNLOCKRECORD, which does carry the key.
void Cancel(TDataCursor& cursor, Made& made) {
    made.Key = ParamText("Bolt");
    made.Key.resize(cursor.GetKeyLength(), 0);
    cursor.CancelRecord();
}

// ---- The BLOB requests ----

// Notes holds first block 12, BLOB id 3 before it is opened; the server's open BLOB is its handle 9.
constexpr int32_t kServerBlob = 9;
TFakeParam StoredNotes() { return NotesRecord(5, 1, 12, 3); }
// The slot that held the first block 12 now holds the server's handle, negated: -9. The id 3 stays
// as it was.
TFakeParam ServerOpenNotes() { return NotesRecord(5, 1, -kServerBlob, 3); }
// The form of the reply at 31100: result, record and then the whole content, which is what lets
// the client read without another request.
TFakeParams OpenedOnServer() { return {ParamValue<uint16_t>(0), ServerOpenNotes(), BlobParam("abc")}; }

TFakeParam PositionKey(TDataCursor& cursor) {
    TFakeParam key = ParamText("Bolt");
    key.resize(cursor.GetKeyLength(), 0);
    return key;
}

// Opens Notes for writing by table number, transient; the row's record is the one sent.
void OpenNotes(TDataCursor& cursor, Made& made, TFakeParam& record) {
    made.Key = PositionKey(cursor);
    record = StoredNotes();
    // Copied before the call because OpenBlob writes the open BLOB into the slot of the caller's
    // record, while the request carries the record as it was before.
    made.Record = record;
    int64_t size = -1;
    EXPECT_EQ(cursor.OpenBlob(4, record.data(), TBlobBuffer::omWrite, true, true, size), 0);
    // From kBlobDataServerVersion on, the reply brings the content and the size is that of "abc".
    // An older server's reply has no content, and the size comes back as 0.
    EXPECT_EQ(size, cursor.Session()->ServerVersion >= kBlobDataServerVersion ? 3 : 0);
}

// Handle, field number, record, then the row's own values.
TFakeParams BlobRequest(const Made& m, TFakeParams more) {
    // The common head of the BLOB requests other than the opening at 30800, which has the position
    // between the handle and the field number. The record is whatever the action left in Made.
    return Joined({{ParamValue<int32_t>(kCursor), ParamValue<uint16_t>(4), m.Record}, more});
}

// A BLOB opened on the server (before 31100) is named by the server's handle in the slot.
TFakeParam OnServer(Made& made) {
    // No OPENBLOB is sent for this. The record is made to look opened, so the rows that use it
    // need no entry in Before.
    made.Record = ServerOpenNotes();
    return made.Record;
}

void ReadFromServer(TDataCursor& cursor, Made& made) {
    TFakeParam record = OnServer(made);
    char bytes[10] = {};
    int64_t count = -1;
    // Ten bytes are asked for from offset 2 and three arrive. KAVORI_ENDOFBLOB is the first
    // parameter of the reply and is handed back as the result; the reply code itself is 0, so
    // nothing is raised.
    EXPECT_EQ(cursor.GetBlob(4, record.data(), 2, bytes, 10, count, true), KAVORI_ENDOFBLOB);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::string(bytes, 3), "cde");
}

void ReadFromCopy(TDataCursor& cursor, Made& made) {
    TFakeParam record;
    OpenNotes(cursor, made, record);
    char bytes[10] = {};
    int64_t count = -1;
    // From 31100 the value is read in the opened copy: no GETBLOB follows.
    EXPECT_EQ(cursor.GetBlob(4, record.data(), 1, bytes, 10, count, true), KAVORI_ENDOFBLOB);
    // The copy holds "abc", so reading from offset 1 yields two bytes and the end of the BLOB,
    // although ten were asked for.
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(count)), "bc");
}

void FreeOpened(TDataCursor& cursor, Made& made) {
    TFakeParam record;
    OpenNotes(cursor, made, record);
    EXPECT_EQ(cursor.FreeBlob(4, record.data(), true, true), 0);
    // The server was sent its own handle; the caller gets the first block and id back.
    made.Record = ServerOpenNotes();
    // The reply of this row holds only the result and no record, so the client itself must have
    // kept the first block 12 and the id 3 to put them back.
    EXPECT_EQ(record, StoredNotes());
    EXPECT_EQ(cursor.OpenBlobCount(), 0u);
}

void AppendWithNotes(TDataCursor& cursor, Made& made) {
    TFakeParam record;
    OpenNotes(cursor, made, record);
    // Writing one byte at offset 3 extends "abc" to "abcZ" in the opened copy. No PUTBLOB is
    // expected, as the changed content travels with the APPENDRECORD that follows.
    ASSERT_EQ(cursor.PutBlob(4, record.data(), 3, "Z", 1, true), 0);
    // Taken after the opening and the write but before the append, so it holds the slot as the
    // append request has to carry it.
    made.Record = record;
    cursor.AppendRecord(record.data(), true);
}

TFakeParams ResultAndRecord() { return {ParamValue<uint16_t>(0), ServerOpenNotes()}; }

const TFakeParams kPosition = PositionParams(SomePosition());
const TFakeParams kFilterReply = {ParamValue<int32_t>(44), ParamValue<uint8_t>(2)};

// Made when the tests are registered: the BLOB rows' records need the table's layout.
std::vector<GoldenCase> Cases() {
    // The versions are chosen on both sides of each change: 30300 and 30400 for the full-text
    // parameters and the filter tree, 30800 and 30900 for the cancel, 30800 and 31100 for the
    // BLOBs.
    return {
        {"CREATETABLE 30300", 30300, false, REQUEST_CREATETABLE, CreateParts,
         [](const Made& m) { return CreateParams(m, false); }, {}},
        {"CREATETABLE 30400", 30400, false, REQUEST_CREATETABLE, CreateParts,
         [](const Made& m) { return CreateParams(m, true); }, {}},
        {"CREATETABLE 31100", 31100, false, REQUEST_CREATETABLE, CreateParts,
         [](const Made& m) { return CreateParams(m, true); }, {}},
        {"RESTRUCTURETABLE 30300", 30300, false, REQUEST_RESTRUCTURETABLE, RestructureParts,
         [](const Made& m) { return RestructureParams(m, false); }, {}, true},
        {"RESTRUCTURETABLE 30400", 30400, false, REQUEST_RESTRUCTURETABLE, RestructureParts,
         [](const Made& m) { return RestructureParams(m, true); }, {}, true},
        {"ADDEXPRFILTER linked 30300", 30300, true, REQUEST_ADDEXPRFILTER,
         [](TDataCursor& c, Made& m) { AddUpperFilter(c, m, true); },
         [](const Made& m) { return FilterParams(m, false); }, kFilterReply},
        {"ADDEXPRFILTER argument lists 30400", 30400, true, REQUEST_ADDEXPRFILTER,
         [](TDataCursor& c, Made& m) { AddUpperFilter(c, m, false); },
         [](const Made& m) { return FilterParams(m, false); }, kFilterReply},
        {"ADDEXPRFILTER with estimate 31100", 31100, true, REQUEST_ADDEXPRFILTER,
         [](TDataCursor& c, Made& m) { AddUpperFilter(c, m, false); },
         [](const Made& m) { return FilterParams(m, true); }, kFilterReply},
        {"APPENDRECORD 30800", 30800, true, REQUEST_APPENDRECORD, Append,
         [](const Made& m) { return AppendParams(m, false); }, kPosition},
        {"APPENDRECORD 31100", 31100, true, REQUEST_APPENDRECORD, Append,
         [](const Made& m) { return AppendParams(m, true); }, kPosition},
        {"CANCELRECORD 30900", 30900, true, REQUEST_CANCELRECORD, Cancel,
         [](const Made&) { return Handle(kCursor); }, {}},
        {"no CANCELRECORD before 30900", 30800, true, REQUEST_WRITEUNLOCKRECORD, Cancel,
         [](const Made& m) {
             return TFakeParams{ParamValue<int32_t>(kCursor), m.Key, Flag(false), Flag(false), ParamValue<int32_t>(9)};
         },
         {}},
        {"OPENBLOB 30800 with the position", 30800, true, REQUEST_OPENBLOB,
         [](TDataCursor& c, Made& m) {
             TFakeParam record;
             OpenNotes(c, m, record);
             // At 30800 the BLOB stays open on the server alone: the caller's record receives the
             // negated handle, and the cursor counts no open BLOB of its own.
             EXPECT_EQ(record, ServerOpenNotes());
             EXPECT_EQ(c.OpenBlobCount(), 0u);
         },
         [](const Made& m) {
             // Only this older form carries the position, as key and two flags ahead of the field
             // number. Its reply correspondingly ends with a position after the record.
             return TFakeParams{ParamValue<int32_t>(kCursor), m.Key, Flag(false), Flag(false), ParamValue<uint16_t>(4),
                                m.Record, ParamValue<uint8_t>(2), Flag(true), Flag(true)};
         },
         Joined({ResultAndRecord(), kPosition}), false, true},
        {"OPENBLOB 31100, GETBLOB read in the copy", 31100, true, REQUEST_OPENBLOB, ReadFromCopy,
         [](const Made& m) { return BlobRequest(m, {ParamValue<uint8_t>(2), Flag(true), Flag(true)}); },
         OpenedOnServer(), false, true},
        {"GETBLOB 30800", 30800, true, REQUEST_GETBLOB, ReadFromServer,
         [](const Made& m) { return BlobRequest(m, {ParamValue<int32_t>(2), ParamValue<int32_t>(10), Flag(true)}); },
         {ParamValue<uint16_t>(KAVORI_ENDOFBLOB), ParamValue<int32_t>(3), ParamText("cde")}, false, true},
        {"PUTBLOB 30800", 30800, true, REQUEST_PUTBLOB,
         [](TDataCursor& c, Made& m) {
             TFakeParam record = OnServer(m);
             EXPECT_EQ(c.PutBlob(4, record.data(), 1, "xy", 2, false), 0);
         },
         [](const Made& m) {
             return BlobRequest(m, {ParamValue<int32_t>(1), ParamValue<int32_t>(2), ParamText("xy"), Flag(false)});
         },
         ResultAndRecord(), false, true},
        {"TRUNCATEBLOB 30800", 30800, true, REQUEST_TRUNCATEBLOB,
         [](TDataCursor& c, Made& m) {
             TFakeParam record = OnServer(m);
             EXPECT_EQ(c.TruncateBlob(4, record.data(), 7, true), 0);
         },
         [](const Made& m) { return BlobRequest(m, {ParamValue<int32_t>(7), Flag(true)}); }, ResultAndRecord(), false,
         true},
        {"GETBLOBSIZE 30800", 30800, true, REQUEST_GETBLOBSIZE,
         [](TDataCursor& c, Made& m) {
             TFakeParam record = OnServer(m);
             int64_t size = 0;
             EXPECT_EQ(c.GetBlobSize(4, record.data(), size, true), 0);
             EXPECT_EQ(size, 42);
         },
         [](const Made& m) { return BlobRequest(m, {Flag(true)}); },
         {ParamValue<uint16_t>(0), ParamValue<int32_t>(42)}, false, true},
        {"FREEBLOB 30800", 30800, true, REQUEST_FREEBLOB,
         [](TDataCursor& c, Made& m) {
             TFakeParam record = OnServer(m);
             EXPECT_EQ(c.FreeBlob(4, record.data(), false, true), 0);
             // At 30800 the stored slot comes from the record in the reply, whereas at 31100 the
             // client restores it without one.
             EXPECT_EQ(record, StoredNotes());
         },
         [](const Made& m) { return BlobRequest(m, {Flag(false), Flag(true)}); },
         {ParamValue<uint16_t>(0), StoredNotes()}, false, true},
        {"FREEBLOB 31100 names the server's BLOB", 31100, true, REQUEST_FREEBLOB, FreeOpened,
         [](const Made& m) { return BlobRequest(m, {Flag(true), Flag(true)}); }, {ParamValue<uint16_t>(0)}, false, true,
         {{REQUEST_OPENBLOB, OpenedOnServer()}}},
        {"FREEALLBLOBS 30800", 30800, true, REQUEST_FREEALLBLOBS,
         [](TDataCursor& c, Made&) { c.FreeAllBlobs(false); },
         [](const Made&) { return TFakeParams{ParamValue<int32_t>(kCursor), Flag(false)}; }, {}, false, true},
        {"APPENDRECORD 31100 carrying a BLOB", 31100, true, REQUEST_APPENDRECORD, AppendWithNotes,
         [](const Made& m) {
             // The record still names the BLOB by its slot, and the content follows as one posted
             // BLOB under the server's handle 9. The key is the position from before the append.
             return TFakeParams{ParamValue<int32_t>(kCursor), m.Key,       Flag(false), Flag(false), m.Record, Flag(true),
                                ParamValue<int32_t>(1),       PostedBlobParam(kServerBlob, "abcZ")};
         },
         kPosition, false, true, {{REQUEST_OPENBLOB, OpenedOnServer()}}},
    };
}

class RemoteGolden : public testing::RemoteTableTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(RemoteGolden, RequestBytesFollowTheParameterList) {
    const GoldenCase& c = GetParam();
    Begin(c.Version);
    if (c.Open)
        ExpectOpenParts(kCursor, c.Version, c.Blob);
    else
        ExpectCreate(kCursor);
    // The script has to list the requests in the order in which the cursor sends them: opening or
    // creating, those in Before, the compared one, then the closing ones.
    for (const Answered& before : c.Before) Server().Expect(before.Code).Reply(0, before.Reply);
    Server().Expect(c.Code).Reply(0, c.Reply);
    if (c.LeavesClosed)
        ExpectPlain(REQUEST_FREECURSOR, kCursor);
    else
        ExpectCloseParts(kCursor);
    Go();
    auto cursor = NewCursor();
    if (c.Open) cursor->Open();
    Made made;
    c.Action(*cursor, made);
    // Destroying the cursor sends the closing requests. Without this, WaitFinished would wait for
    // a part of the script that has not been played yet.
    cursor.reset();
    ASSERT_TRUE(Fake->WaitFinished());
    const std::vector<TFakeRequest> requests = Fake->Requests();
    // Four requests come before the action on an opened cursor and three on one that was only
    // created. For the FREEBLOB row at 31100, with its one earlier OPENBLOB, the index is 4 + 1 =
    // 5.
    const size_t at = (c.Open ? 4 : 3) + c.Before.size();
    // Stops the test here if the request was never sent, since the next lines would index past the
    // end.
    ASSERT_GT(requests.size(), at);
    EXPECT_EQ(requests[at].Code, c.Code);
    // Compares the whole frame, so a parameter of the wrong width, order or length fails even when
    // its value is right. Expected can be called only now, after the action has filled Made.
    EXPECT_EQ(requests[at].Frame, EncodeFrame(c.Code, c.Expected(made), false));
}

INSTANTIATE_TEST_SUITE_P(Forms, RemoteGolden, ::testing::ValuesIn(Cases()));

TEST(RemoteGoldenForms, TheTwoFilterTreeFormsDiffer) {
    // Without this the linked and argument-list rows above could not tell the forms apart.
    TExpressionParser parser(nullptr);
    TExpTokenPtr tree = parser.ParseFilter("UPPER(Name) = 'BOLT'", "Parts");
    ASSERT_NE(tree, nullptr);
    uint8_t* buffer = nullptr;
    // The argument-list form has to be written first, because MoveArgumentsToLinks rebuilds this
    // same tree and no copy is kept.
    const int32_t size = WriteExpTokenTree(tree.get(), buffer);
    const TFakeParam list(buffer, buffer + size);
    FreeMemAndNil(buffer);
    MoveArgumentsToLinks(tree.get());
    const int32_t linkedSize = WriteExpTokenTreeLinked(tree.get(), buffer);
    const TFakeParam linked(buffer, buffer + linkedSize);
    FreeMemAndNil(buffer);
    EXPECT_NE(list, linked);
}

}  // namespace
}  // namespace kavori
