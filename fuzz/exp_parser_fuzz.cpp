// Fuzz target for the expression lexer and parser.
//
// Input: one flags byte, then the text. The low five bits of the flags byte are the parse
// flags; bit 5 parses the text as a cursor filter instead of SQL; bit 6 reads a data-type
// clause wherever an SQL expression stops. Every input must end in a tree or an engine error:
// no crash, no leak, no stack overflow.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expressions/exp_parser.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/sql_query.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/utilities.h"
#include "tests/common/fake_query.h"

using namespace kavori;

namespace {

using FuzzStatement = kavori::testing::FakeStatement<>;

// Touches every node so a dangling link shows up under the address sanitizer, and checks that
// each node's value size fits its buffer. Iterative: a long operator chain makes a tree as deep
// as the text has operators.
size_t Walk(const TExpToken* root) {
    size_t count = 0;
    std::vector<const TExpToken*> pending{root};
    while (!pending.empty()) {
        const TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (node->DataSize < 0 || node->DataSize > node->BufferSize) __builtin_trap();
        count += 1 + node->Text.size() % 2 + node->ColumnName.size() % 2;
        pending.push_back(node->Left);
        pending.push_back(node->Right);
        for (const TExpToken* argument : node->Arguments) pending.push_back(argument);
    }
    return count;
}

// The current token's text is its raw text with doubled quotes collapsed as everywhere else in
// the engine.
void CheckTokenText(const TExpressionParser& parser) {
    const uint8_t kind = parser.TokenKind;
    std::string raw;
    char quote = '\0';
    if (kind == tkBracketedName || kind == tkSingleQuoted || kind == tkDoubleQuoted) {
        raw = parser.TextCopy.substr(parser.TokenStart + 1, parser.TokenEnd - parser.TokenStart - 2);
        quote = kind == tkSingleQuoted ? '\'' : kind == tkDoubleQuoted ? '"' : '\0';
    } else if (parser.TokenStart < parser.TextCopy.size()) {
        raw = parser.TextCopy.substr(parser.TokenStart, parser.Position - parser.TokenStart);
    }
    if (parser.TokenText() != DedupeQuotes(quote, raw)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitExpTokenPool();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0] & 0x1F;
    const bool filter = (data[0] & 0x20) != 0;
    const bool dataTypes = (data[0] & 0x40) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    FuzzStatement statement;
    TExpressionParser parser(&statement);
    statement.Parser = &parser;
    std::vector<TExpTokenPtr> trees;
    try {
        if (filter) {
            TExpressionParser cursorParser(nullptr);
            TExpTokenPtr tree = cursorParser.ParseFilter(text, "fuzz");
            Walk(tree.get());
            (void)cursorParser.TextSinceMark();
            return 0;
        }
        parser.ErrorCode = KAVORI_SQLPARSE;
        parser.ContextName = "SQL statement";
        parser.SetText(text);
        parser.NextToken();
        parser.MarkStart();
        // Parse one expression after another; where none starts, read a data type or skip a token.
        for (int round = 0; round < 64 && !parser.TokenKindIs(tkEndOfText); ++round) {
            TExpTokenPtr tree = parser.ParseExpression(flags);
            (void)parser.TextSinceMark();
            CheckTokenText(parser);
            if (tree != nullptr) trees.push_back(std::move(tree));
            if (parser.TokenKindIs(tkEndOfText)) break;
            if (dataTypes) {
                TExpTokenPtr column = NewExpTokenPtr();
                if (parser.ParseDataType(*column, flags, true)) {
                    trees.push_back(std::move(column));
                    continue;
                }
            }
            parser.NextToken();
            parser.MarkStart();
        }
    } catch (const EKAVORIEngineError&) {
        // Parse errors are the expected outcome for most inputs.
    }
    for (const TExpTokenPtr& tree : trees) Walk(tree.get());
    // Every marker the statement received belongs to a tree that is still alive.
    for (TExpToken* parameter : statement.Parameters)
        if (parameter->IsParameter != 1) __builtin_trap();
    return 0;
}
