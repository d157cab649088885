// Helpers shared by the tests that write expression trees: the written bytes of a tree, and a
// reader of the linked form (the engine only writes that form).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/expressions/exp_wire.h"

namespace kavori::exp_testing {

using Bytes = std::vector<uint8_t>;

// Writes with one of the writers and returns the bytes; the buffer is freed.
inline Bytes Written(TExpToken* root, bool linked = false) {
    uint8_t* buffer = nullptr;
    const int32_t size = linked ? WriteExpTokenTreeLinked(root, buffer) : WriteExpTokenTree(root, buffer);
    Bytes out(buffer, buffer + size);
    FreeMemAndNil(buffer);
    return out;
}

// A reader of the linked form for the tests (the engine only writes it): records depth first,
// Left, Right, then Third.
inline TExpToken* ReadLinked(const Bytes& bytes, int32_t& position) {
    TExpTokenPtr node = NewExpTokenPtr();
    const auto* buffer = bytes.data();
    const auto size = static_cast<int32_t>(bytes.size());
    node->SetReadPosition(position);
    auto text = [&](std::string& s) {
        s.resize(static_cast<size_t>(node->PeekItemLength(buffer, size)));
        node->ReadItem(buffer, size, s.data(), static_cast<int32_t>(s.size()));
    };
    auto word = [&] {
        int32_t v = 0;
        node->ReadItem(buffer, size, &v, 4);
        return v;
    };
    text(node->Text);
    node->ReadItem(buffer, size, &node->TokenClass, 1);
    node->ReadItem(buffer, size, &node->Code, 1);
    node->ReadItem(buffer, size, &node->OptimizeLevel, 1);
    text(node->ColumnName);
    node->ReadItem(buffer, size, &node->FieldNumber, 2);
    node->SetDataSize(word());
    node->ReadItem(buffer, size, node->Data, node->DataSize);
    node->ReadItem(buffer, size, &node->IsNull, 1);
    node->PartialLength = word();
    node->ReadItem(buffer, size, &node->NoCase, 1);
    node->ReadItem(buffer, size, &node->DataType, 1);
    node->ReadItem(buffer, size, &node->SubType, 1);
    node->ReadItem(buffer, size, &node->Scale, 1);
    node->LeftOffset = word();
    node->RightOffset = word();
    node->ThirdOffset = word();
    position = node->ReadPosition;
    if (node->LeftOffset != 0) {
        EXPECT_EQ(node->LeftOffset, position);
        node->Left = ReadLinked(bytes, position);
    }
    if (node->RightOffset != 0) {
        EXPECT_EQ(node->RightOffset, position);
        node->Right = ReadLinked(bytes, position);
    }
    if (node->ThirdOffset != 0) {
        EXPECT_EQ(node->ThirdOffset, position);
        node->Third = ReadLinked(bytes, position);
    }
    return node.release();
}

}  // namespace kavori::exp_testing
