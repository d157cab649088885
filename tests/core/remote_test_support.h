// The fixture of the remote client tests: a session pointed at a fake database server whose
// script must run to its end without a mismatch.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/core/remote_client.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_error.h"

#include "tests/common/engine_errors.h"
#include "tests/common/fake_engine_server.h"
#include "tests/common/scratch_dir.h"
#include "tests/core/table_test_support.h"

namespace kavori::testing {

inline std::string TextOf(const TFakeParam& param) { return std::string(param.begin(), param.end()); }

// The bytes of a frame buffer up to its total size.
inline std::vector<uint8_t> FrameBytes(const TRemoteBuffer& buffer) {
    return std::vector<uint8_t>(buffer.Data, buffer.Data + buffer.Header.TotalSize);
}

// The headers of a table made on disk from `definition` (offsets assigned), as a server sends them.
inline TFakeTableImages LocalTableImages(const TTableDefinition& definition) {
    ScratchDir dir;
    TDataSession local;
    TDataDirectory* db = local.OpenDirectory("db", dir.Path);
    CreateCheckedTable(*db, "t", definition.LanguageId, definition.Fields, definition.Indexes);
    TDataCursor cursor(db);
    cursor.SetTableName("t");
    cursor.Open();
    TDataTable& table = *cursor.Table();
    TFakeTableImages images;
    const THeaderImage& header = table.DataFile().HeaderImage();
    images.DataHeader.assign(header.begin(), header.end());
    for (const TFieldDescImage& desc : table.DataFile().FieldDescImages()) images.FieldDescs.emplace_back(desc.begin(), desc.end());
    images.IndexHeader.assign(table.IndexFile().Header(), table.IndexFile().Header() + kIndexHeaderSize);
    const auto& blob = table.BlobFile().GetHeaderImage();
    images.BlobHeader.assign(blob.begin(), blob.end());
    return images;
}

class RemoteTest : public ::testing::Test {
protected:
    // The server, made on first use; `compressed` counts only then.
    FakeEngineServer& Server(bool compressed = false) {
        if (!Fake) Fake = std::make_unique<FakeEngineServer>(compressed);
        return *Fake;
    }

    // Starts the server's script and points the session at it.
    void Start() {
        Session.SetSessionType(true);
        Session.RemotePort = Server().Port();
        Server().Start();
    }

    void StartAndConnect() {
        Start();
        Session.Connect();
    }

    void TearDown() override {
        if (Fake) {
            EXPECT_TRUE(Fake->WaitFinished()) << "the server's script did not run to its end";
            Session.Disconnect();
            Fake->Stop();
            EXPECT_THAT(Fake->Problems(), ::testing::IsEmpty());
        }
    }

    // The codes of every request the server read, in order.
    std::vector<int16_t> RequestCodes() const {
        std::vector<int16_t> codes;
        for (const TFakeRequest& request : Fake->Requests()) codes.push_back(request.Code);
        return codes;
    }

    std::unique_ptr<FakeEngineServer> Fake;
    TDataSession Session;
};

// ---- A table of the server: Parts ----------------------------------------------------------------

inline constexpr int32_t kDirectoryHandle = 5;
inline constexpr uint16_t kFieldCount = 3;

// [ID auto-increment, Name string(10), Qty int32] and, with `blob`, a memo Notes (field 4);
// insertion order and an index on Name.
inline TTableDefinition PartsDefinition(bool blob = false) {
    TTableDefinition def = UnitDefinition(blob);
    def.Indexes.push_back(IndexDesc("ByName", {2}, false));
    def.SecondaryIndexCount = 1;
    return def;
}

inline const TFakeTableImages& PartsImages(bool blob = false) {
    static const TFakeTableImages images = LocalTableImages(PartsDefinition());
    static const TFakeTableImages withNotes = LocalTableImages(PartsDefinition(true));
    return blob ? withNotes : images;
}

inline uint16_t PartsRecordSize(bool blob = false) {
    return LoadLE<uint16_t>(PartsImages(blob).DataHeader.data() + dhRecordSize);
}

// Where the Notes slot of Parts with a BLOB field lies in a record.
inline uint16_t NotesOffset() { return LoadLE<uint16_t>(PartsDefinition(true).Fields[3].data() + kFieldDescOffsetOfs); }

// Key 2 of 12 records, record 9, standing on it.
inline TFakePosition SomePosition() {
    TFakePosition position;
    position.KeyNo = 2;
    position.RecordNo = 9;
    position.RecordCount = 12;
    position.Counters = {12, 40, 700000.5, 12};
    position.Key = ParamText("Bolt");
    return position;
}

// The reply of an open: the headers when `headers`, a position, then index 1 and the table's shape.
inline TFakeParams OpenReply(bool headers, bool withReadOnlyFlag, const TFakePosition& position = SomePosition(),
                             bool blob = false) {
    const auto fieldCount = static_cast<uint16_t>(PartsImages(blob).FieldDescs.size());
    return Joined({headers ? TableInfoParams(PartsImages(blob), withReadOnlyFlag) : TFakeParams{},
                   PositionParams(position), OpenTailParams(1, 0, 0, fieldCount, PartsRecordSize(blob))});
}

inline TFakeParams Handle(int32_t handle) { return {ParamValue(handle)}; }

// The handle the tests' server gives a cursor, and the parameters a cursor request carries most.
inline constexpr int32_t kCursor = 7;
inline TFakeParam Flag(bool value) { return ParamValue<uint8_t>(value ? 1 : 0); }
// A record image of Parts with `fill` in every byte after the status byte.
inline TFakeParam Record(uint8_t fill, bool blob = false) {
    TFakeParam record(PartsRecordSize(blob), fill);
    record[0] = 0;
    return record;
}

// A record of Parts with Notes whose slot holds the null byte, `reference` (a first block, or a
// negated handle) and `blobId`.
inline TFakeParam NotesRecord(uint8_t fill, uint8_t present, int32_t reference, int32_t blobId = 0) {
    TFakeParam record = Record(fill, true);
    record[NotesOffset()] = present;
    StoreLE<int32_t>(&record[NotesOffset() + 1u], reference);
    StoreLE<int32_t>(&record[NotesOffset() + 5u], blobId);
    return record;
}

// A BLOB value as a reply carries it: the size and the bytes, in one parameter.
inline TFakeParam BlobParam(const std::string& bytes) {
    TFakeParam param(sizeof(int32_t) + bytes.size());
    StoreLE<int32_t>(param.data(), static_cast<int32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), param.begin() + sizeof(int32_t));
    return param;
}

// A modified BLOB as a posted record carries it: the server's handle before the size and bytes.
inline TFakeParam PostedBlobParam(int32_t serverHandle, const std::string& bytes) {
    TFakeParam param = ParamValue(serverHandle);
    const TFakeParam value = BlobParam(bytes);
    param.insert(param.end(), value.begin(), value.end());
    return param;
}

// A remote session with a directory (handle kDirectoryHandle) whose cursors the server scripts.
class RemoteTableTest : public RemoteTest {
protected:
    // The handshake with `version` (0: the server sends none) and the directory's open.
    void Begin(int64_t version = 30800) {
        Server().ExpectConnect(1, version);
        Server().Expect(REQUEST_OPENDATADIR).Reply(0, Handle(kDirectoryHandle));
    }

    void Go() {
        StartAndConnect();
        Directory = Session.OpenDirectory("Main", "");
    }

    // CREATECURSOR answered with `handle`.
    void ExpectCreate(int32_t handle) {
        Server().Expect(REQUEST_CREATECURSOR).Check([](const TFakeRequest& r) {
            EXPECT_THAT(r.Params, ::testing::ElementsAre(ParamValue(kDirectoryHandle)));
        }).Reply(0, Handle(handle));
    }

    // A request whose only parameter is the cursor handle.
    void ExpectPlain(int16_t code, int32_t handle) {
        Server().Expect(code).Check([handle](const TFakeRequest& r) {
            EXPECT_THAT(r.Params, ::testing::ElementsAre(ParamValue(handle)));
        }).Reply(0);
    }

    // Created with `handle` and opened on Parts (index 1, SomePosition), with Notes when `blob`;
    // CloseParts scripts its end.
    void ExpectOpenParts(int32_t handle, int64_t version, bool blob = false) {
        ExpectCreate(handle);
        Server().Expect(REQUEST_OPENCURSOR)
            .Reply(0, OpenReply(true, version >= kReadOnlyFlagServerVersion, SomePosition(), blob));
    }
    void ExpectCloseParts(int32_t handle) {
        ExpectPlain(REQUEST_CLOSECURSOR, handle);
        ExpectPlain(REQUEST_FREECURSOR, handle);
    }

    std::unique_ptr<TDataCursor> NewCursor(const std::string& table = "Parts") {
        auto cursor = std::make_unique<TDataCursor>(Directory);
        cursor->SetTableName(table);
        return cursor;
    }

    TDataDirectory* Directory = nullptr;
};

}  // namespace kavori::testing
