// BLOB fields of a remote cursor against the fake server: what is answered without the server,
// the copy of a record whose BLOBs are opened from the reply, and replies whose values do not fit.
// The request bytes of each BLOB request are in remote_golden_test.cpp.
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "engine/core/data_cursor.h"
#include "tests/core/remote_test_support.h"

namespace kavori {
namespace {

using ::testing::ElementsAre;
using testing::BlobParam;
using testing::ErrorCodeOf;
using testing::Joined;
using testing::kCursor;
using testing::NotesRecord;
using testing::ParamText;
using testing::ParamValue;
using testing::PositionParams;
using testing::SomePosition;
using testing::TFakeParam;
using testing::TFakeParams;

TFakeParam Result(uint16_t value) { return ParamValue(value); }

class RemoteBlobs : public testing::RemoteTableTest {
protected:
    // Parts with Notes opened under a server of `version`; `steps` script what the test sends.
    void OpenNotesTable(int64_t version, const std::function<void()>& steps = {}) {
        Begin(version);
        ExpectOpenParts(kCursor, version, true);
        if (steps) steps();
        ExpectCloseParts(kCursor);
        Go();
        Cursor = NewCursor();
        Cursor->Open();
    }

    void TearDown() override {
        // The script ends with the cursor's close and free, run here.
        Cursor.reset();
        RemoteTableTest::TearDown();
    }

    std::unique_ptr<TDataCursor> Cursor;
};

// From 31100 a copied record comes with the server's new BLOBs and their values; each non-null
// BLOB field of the copy is opened from the reply.
struct CopyCase {
    const char* What;
    int64_t Version;
    TFakeParam Copy;
    TFakeParams Values;
    size_t Opened;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.What; }

class RemoteBlobCopy : public RemoteBlobs, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(RemoteBlobCopy, OpensTheCopysBlobsFromTheReplyFrom31100) {
    const CopyCase& c = GetParam();
    OpenNotesTable(c.Version, [&] {
        Server().Expect(REQUEST_CLONECURRECORD)
            .Reply(0, Joined({{Result(0)}, PositionParams(SomePosition()), {c.Copy}, c.Values}));
        if (c.Opened > 0) {
            // The last free names the server's BLOB of the copy.
            Server().Expect(REQUEST_FREEBLOB).Check([](const testing::TFakeRequest& r) {
                ASSERT_EQ(r.Params.size(), 5u);
                EXPECT_EQ(r.Params[2], NotesRecord(4, 1, -11, 6));
            }).Reply(0, {Result(0)});
        }
    });
    TFakeParam record(c.Copy.size(), 0xEE);
    ASSERT_EQ(Cursor->CloneCurrentRecord(record.data()), 0);
    EXPECT_EQ(Cursor->OpenBlobCount(), c.Opened);
    if (c.Opened == 0) {
        EXPECT_EQ(record, c.Copy);
        return;
    }
    char bytes[8] = {};
    int64_t count = 0;
    // Notes is field 4 of the cursor's list too.
    EXPECT_EQ(Cursor->GetBlob(4, record.data(), 0, bytes, 2, count, false), 0);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(count)), "hi");
    EXPECT_EQ(Cursor->FreeBlob(4, record.data(), false), 0);
    // The copy's slot is the server's again.
    EXPECT_EQ(record, NotesRecord(4, 1, -11, 6));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, RemoteBlobCopy,
    ::testing::Values(CopyCase{"31100, Notes present", 31100, NotesRecord(4, 1, -11, 6), {BlobParam("hi")}, 1},
                      CopyCase{"31100, Notes null", 31100, NotesRecord(4, 0, 0), {}, 0},
                      CopyCase{"30800 keeps the server's BLOBs", 30800, NotesRecord(4, 1, -11, 6), {}, 0}));

// From 31100 the cursor knows its open BLOBs: what it can answer itself goes to no server, and a
// result of the server's open is passed on with nothing opened.
TEST_F(RemoteBlobs, From31100TheCursorAnswersWhatItKnows) {
    OpenNotesTable(31100, [&] {
        Server().Expect(REQUEST_OPENBLOB).Reply(0, {Result(KAVORI_OPENBLOBLIMIT), NotesRecord(4, 1, 12, 3)});
        Server().Expect(REQUEST_FREEALLBLOBS).Check([](const testing::TFakeRequest& r) {
            EXPECT_THAT(r.Params, ElementsAre(ParamValue<int32_t>(kCursor), ParamValue<uint8_t>(1)));
        }).Reply(0);
    });
    TFakeParam record = NotesRecord(4, 1, 12, 3);
    int64_t size = 0;
    char bytes[4] = {};
    int64_t count = 0;
    EXPECT_EQ(Cursor->OpenBlob(2, record.data(), TBlobBuffer::omRead, true, true, size), KAVORI_NOTABLOB);
    EXPECT_EQ(Cursor->GetBlob(4, record.data(), 0, bytes, 4, count, true), KAVORI_INVALIDBLOBHANDLE);
    EXPECT_EQ(Cursor->FreeBlob(4, record.data(), true), KAVORI_INVALIDBLOBHANDLE);
    TFakeParam foreign = NotesRecord(4, 1, -3);
    EXPECT_EQ(Cursor->OpenBlob(4, foreign.data(), TBlobBuffer::omRead, true, true, size), KAVORI_INVALIDBLOBOFFSET);
    EXPECT_EQ(Cursor->OpenBlob(4, record.data(), TBlobBuffer::omRead, true, true, size), KAVORI_OPENBLOBLIMIT);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    Cursor->FreeAllBlobs(true);
    // Local only: nothing is sent.
    Cursor->FreeAllBlobs(true, true);
    Cursor.reset();
    EXPECT_THAT(RequestCodes(),
                ElementsAre(REQUEST_CONNECTPARAMS, REQUEST_OPENDATADIR, REQUEST_CREATECURSOR, REQUEST_OPENCURSOR,
                            REQUEST_OPENBLOB, REQUEST_FREEALLBLOBS, REQUEST_CLOSECURSOR, REQUEST_FREECURSOR));
}

// Every value of a BLOB reply is checked before it is used; a bad one raises and leaves nothing
// open and no byte copied past what was asked.
using TBlobAction = std::function<void(TDataCursor&, uint8_t*, char*)>;

void GetTen(TDataCursor& c, uint8_t* record, char* bytes) {
    int64_t count = 0;
    c.GetBlob(4, record, 0, bytes, 10, count, true);
}

void OpenForReading(TDataCursor& c, uint8_t* record, char*) {
    int64_t size = 0;
    c.OpenBlob(4, record, TBlobBuffer::omRead, true, true, size);
}

void GetSize(TDataCursor& c, uint8_t* record, char*) {
    int64_t size = 0;
    c.GetBlobSize(4, record, size, true);
}

void CopyRecord(TDataCursor& c, uint8_t* record, char*) { c.CloneCurrentRecord(record); }

TFakeParam ShortRecord() {
    TFakeParam record = NotesRecord(4, 1, -9, 3);
    record.pop_back();
    return record;
}

struct BadReplyCase {
    const char* What;
    int64_t Version;
    int16_t Code;
    TFakeParams Reply;
    TBlobAction Action;
    uint16_t Error;
};

void PrintTo(const BadReplyCase& c, std::ostream* os) { *os << c.What; }

class RemoteBlobReplies : public RemoteBlobs, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(RemoteBlobReplies, AValueThatDoesNotFitIsRefused) {
    const BadReplyCase& c = GetParam();
    OpenNotesTable(c.Version, [&] { Server().Expect(c.Code).Reply(0, c.Reply); });
    TFakeParam record = NotesRecord(4, 1, c.Version >= kBlobDataServerVersion ? 12 : -9, 3);
    char bytes[12] = {};
    bytes[10] = 'S';
    EXPECT_EQ(ErrorCodeOf([&] { c.Action(*Cursor, record.data(), bytes); }), c.Error);
    EXPECT_EQ(Cursor->OpenBlobCount(), 0u);
    EXPECT_EQ(bytes[10], 'S');
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RemoteBlobReplies,
    ::testing::Values(
        BadReplyCase{"more bytes than asked", 30800, REQUEST_GETBLOB,
                     {Result(0), ParamValue<int32_t>(11), ParamText("abcdefghijk")}, GetTen, KAVORI_UNCOMPRESS},
        BadReplyCase{"fewer bytes than counted", 30800, REQUEST_GETBLOB,
                     {Result(0), ParamValue<int32_t>(5), ParamText("abc")}, GetTen, KAVORI_UNCOMPRESS},
        BadReplyCase{"a negative count", 30800, REQUEST_GETBLOB, {Result(0), ParamValue<int32_t>(-1), ParamText("")},
                     GetTen, KAVORI_UNCOMPRESS},
        BadReplyCase{"the reply ends after the result", 30800, REQUEST_GETBLOB, {Result(0)}, GetTen,
                     KAVORI_UNCOMPRESS},
        BadReplyCase{"a negative size", 30800, REQUEST_GETBLOBSIZE, {Result(0), ParamValue<int32_t>(-2)}, GetSize,
                     KAVORI_UNCOMPRESS},
        BadReplyCase{"a record one byte short", 31100, REQUEST_OPENBLOB, {Result(0), ShortRecord(), BlobParam("abc")},
                     OpenForReading, KAVORI_UNCOMPRESS},
        BadReplyCase{"a value shorter than its size", 31100, REQUEST_OPENBLOB,
                     {Result(0), NotesRecord(4, 1, -9, 3), TFakeParam{9, 0, 0, 0, 'a'}}, OpenForReading,
                     KAVORI_ENDOFBLOB},
        BadReplyCase{"no value after the record", 31100, REQUEST_OPENBLOB, {Result(0), NotesRecord(4, 1, -9, 3)},
                     OpenForReading, KAVORI_UNCOMPRESS},
        BadReplyCase{"a slot that names no handle", 31100, REQUEST_OPENBLOB,
                     {Result(0), NotesRecord(4, 1, std::numeric_limits<int32_t>::min(), 3), BlobParam("abc")},
                     OpenForReading, KAVORI_UNCOMPRESS},
        BadReplyCase{"a copy without its BLOB's value", 31100, REQUEST_CLONECURRECORD,
                     Joined({{Result(0)}, PositionParams(SomePosition()), {NotesRecord(4, 1, -9, 3)}}), CopyRecord,
                     KAVORI_UNCOMPRESS}));

}  // namespace
}  // namespace kavori
