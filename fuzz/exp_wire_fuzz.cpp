// Fuzz target for the reader of expression trees in wire form.
//
// Input: the bytes of a serialised tree, as a server's reply would carry them. Every input must
// end in a tree or engine error 11299: no crash, no leak, no huge allocation. A tree that is
// read is evaluated without a record (a computed field's tree from a server is evaluated
// locally, so whatever shape the reader lets through must give a value or a clean error), is
// written again and must read back equal, and is copied and rewritten for the linked form.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/exp_wire.h"
#include "engine/storage/engine_error.h"
#include "platform/rtl/exceptions.h"

using namespace kavori;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitExpTokenPool();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX)) return 0;
    TExpToken* root = nullptr;
    int32_t end = 0;
    try {
        end = ReadExpTokenTree(data, static_cast<int32_t>(size), root);
    } catch (const EKAVORIEngineError& e) {
        if (e.ErrorCode != KAVORI_REMOTEINVREQUEST || root != nullptr) __builtin_trap();
        return 0;
    }
    TExpTokenPtr tree(root);
    if (end < 0 || static_cast<size_t>(end) > size) __builtin_trap();
    if (tree == nullptr) return 0;

    try {
        TExpTokenPtr value = EvaluateExpToken(tree.get(), nullptr, TFieldValueCallback(), 0, 0);
    } catch (const rtl::Exception&) {
        // Engine errors and conversion errors are the evaluator's clean refusals.
    }

    // What was read writes and reads back the same.
    uint8_t* buffer = nullptr;
    const int32_t written = WriteExpTokenTree(tree.get(), buffer);
    TExpToken* again = nullptr;
    if (ReadExpTokenTree(buffer, written, again) != written) __builtin_trap();
    FreeMemAndNil(buffer);
    TExpTokenPtr second(again);
    if (!ExpTokenTreesEqual(tree.get(), second.get())) __builtin_trap();

    TExpTokenPtr copy(CopyExpTokenTree(tree.get()));
    if (!ExpTokenTreesEqual(tree.get(), copy.get())) __builtin_trap();

    // The linked form takes what it can express and refuses the rest.
    try {
        MoveArgumentsToLinks(copy.get());
        WriteExpTokenTreeLinked(copy.get(), buffer);
        FreeMemAndNil(buffer);
    } catch (const EKAVORIEngineError& e) {
        if (e.ErrorCode != KAVORI_REMOTEVERSION) __builtin_trap();
    }
    return 0;
}
