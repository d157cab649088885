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

}  // namespace kavori::testing
