/*
 * Turns the text of an SQL-style expression into a tree of pooled tokens by recursive descent.
 * NextToken cuts the text into tokens and keeps one current; a parse level starts on the first
 * token of its part and leaves the one after it current. The levels run from loosest to tightest
 * binding: OR, AND, NOT, predicates, plus and minus, times and divide, sign, single operand, which
 * climbs back to the top for parentheses. SetText must be followed by NextToken before a level is
 * called. Partial trees are held by owning pointers, so a raised error frees them.
 */
#include "engine/expressions/exp_parser.h"

#include <array>
#include <cassert>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/expressions/sql_query.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/char_classes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/sql_format.h"
#include "engine/storage/utilities.h"
#include "platform/rtl/dates.h"

namespace kavori {

namespace {

// RaiseError cuts its text to this many bytes. Some messages quote source text of unlimited
// length, such as all that follows an unclosed quote.
constexpr size_t kMaxMessageLength = 255;

// Byte 0 is left out on purpose: it must reach NextToken, which refuses it, instead of being
// skipped like a blank.
bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

// Two texts of one length.
bool SameLetters(std::string_view a, std::string_view b) {
    // The loop runs over the length of a and indexes b with it, so b must not be shorter. Only a
    // to z are folded; bytes from 128 up must match exactly.
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Equal texts but for the case of ASCII letters; the lengths are held first, where most words of a
// list of keywords differ.
inline bool SameTextAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && SameLetters(a, b);
}

// A float literal: the engine's SQL-form float text, whose value must also fit the double a
// float constant is stored in (values too small for a double read as zero).
bool ReadFloatLiteral(const std::string& text, double& value) {
    // The syntax is checked before the conversion, and the range while the value is still a long
    // double. Where that type is wider than double, 1E400 is finite there and only the comparison
    // with DBL_MAX refuses it; narrowing first would lose that difference.
    if (!IsValidFloatStr(text)) return false;
    const long double wide = SQLStrToFloat(text);
    if (!std::isfinite(wide) || std::fabs(wide) > static_cast<long double>(DBL_MAX)) return false;
    value = static_cast<double>(wide);
    return true;
}

// The empty slot is made first. If growing the list throws, the argument still belongs to its
// smart pointer and is freed; once the slot exists, release cannot fail.
void AddArgument(TExpToken& node, TExpTokenPtr argument) {
    node.Arguments.push_back(nullptr);
    node.Arguments.back() = argument.release();
}

// Puts an argument at a fixed place, filling skipped places with null and freeing the tree that
// stood there. ParseDataType needs this because its arguments start at place 1, whether or not
// place 0 is in use.
void StoreArgument(TExpToken& node, size_t index, TExpTokenPtr argument) {
    if (node.Arguments.size() <= index) node.Arguments.resize(index + 1, nullptr);
    TExpToken* old = node.Arguments[index];
    node.Arguments[index] = argument.release();
    FreeExpTokenTree(old);
}

// Common start of the nodes built here. The data type is not set, so a caller that knows it has to
// assign it afterwards.
TExpTokenPtr NewNode(uint8_t tokenClass, uint8_t code, std::string text) {
    TExpTokenPtr node = NewExpTokenPtr();
    node->TokenClass = tokenClass;
    node->Code = code;
    node->Text = std::move(text);
    return node;
}

// Takes over both operands. The caller has to read what it needs from them, such as the left type,
// before the call.
TExpTokenPtr NewBinary(uint8_t code, std::string text, TExpTokenPtr left, TExpTokenPtr right,
                       uint8_t dataType) {
    TExpTokenPtr node = NewNode(tcBinary, code, std::move(text));
    node->DataType = dataType;
    node->Left = left.release();
    node->Right = right.release();
    return node;
}

// Data must be sized before the copy, and value must point to at least size readable bytes. For a
// text the size includes the terminator.
void SetConstantValue(TExpToken& node, const void* value, int32_t size) {
    node.SetDataSize(size);
    std::memcpy(node.Data, value, static_cast<size_t>(size));
}

// Current local date and time in the stored forms: day number (0001-01-01 is day 1) and
// milliseconds since midnight, from one reading of the clock.
void CurrentDayAndTime(int32_t& day, int32_t& msecs) {
    // Two separate readings around midnight could pair the old day with a time of the new one.
    const rtl::TDateTime now = rtl::Now();
    day = DateTimeToStoredDate(now);
    msecs = DateTimeToStoredTime(now);
}

// One SQL type word with the type and subtype it stands for. Arguments tells ParseDataType what
// may follow: None reads no parentheses, PrecisionScale takes an optional list of one or two
// values, Length demands exactly one, and Blob takes an optional list that must hold two.
struct TDataTypeKeyword {
    const char* Keyword;
    uint8_t DataType;
    uint8_t SubType;
    enum Args : uint8_t { None, PrecisionScale, Length, Blob } Arguments;
};

// Several words share one type, so the word used in the source cannot be told from the resulting
// token: DECIMAL and NUMERIC give the same pair. The subtype given for BLOB holds only without
// arguments; ParseDataType resets it when a list follows.
constexpr TDataTypeKeyword kDataTypes[] = {
    {"SMALLINT", ftInt16, fstNone, TDataTypeKeyword::None},
    {"WORD", ftUInt16, fstNone, TDataTypeKeyword::None},
    {"INTEGER", ftInt32, fstNone, TDataTypeKeyword::None},
    {"INT", ftInt32, fstNone, TDataTypeKeyword::None},
    {"LARGEINT", ftInt64, fstNone, TDataTypeKeyword::None},
    {"AUTOINC", ftInt32, fstAutoInc, TDataTypeKeyword::None},
    {"DECIMAL", ftBCD, fstNone, TDataTypeKeyword::PrecisionScale},
    {"NUMERIC", ftBCD, fstNone, TDataTypeKeyword::PrecisionScale},
    {"FLOAT", ftFloat, fstNone, TDataTypeKeyword::PrecisionScale},
    {"MONEY", ftFloat, fstMoney, TDataTypeKeyword::None},
    {"CHARACTER", ftString, fstNone, TDataTypeKeyword::Length},
    {"CHAR", ftString, fstNone, TDataTypeKeyword::Length},
    {"VARCHAR", ftString, fstNone, TDataTypeKeyword::Length},
    {"BYTES", ftBytes, fstNone, TDataTypeKeyword::Length},
    {"VARBYTES", ftBytes, fstNone, TDataTypeKeyword::Length},
    {"BINARY", ftBytes, fstNone, TDataTypeKeyword::Length},
    {"VARBINARY", ftBytes, fstNone, TDataTypeKeyword::Length},
    {"DATE", ftDate, fstNone, TDataTypeKeyword::None},
    {"TIME", ftTime, fstNone, TDataTypeKeyword::None},
    {"TIMESTAMP", ftTimeStamp, fstNone, TDataTypeKeyword::None},
    {"BOOLEAN", ftBoolean, fstNone, TDataTypeKeyword::None},
    {"BOOL", ftBoolean, fstNone, TDataTypeKeyword::None},
    {"BIT", ftBoolean, fstNone, TDataTypeKeyword::None},
    {"BLOB", ftBlob, 23, TDataTypeKeyword::Blob},
    {"LONGVARBINARY", ftBlob, 23, TDataTypeKeyword::None},
    {"LONGVARCHAR", ftBlob, fstMemo, TDataTypeKeyword::None},
    {"MEMO", ftBlob, fstMemo, TDataTypeKeyword::None},
    {"GRAPHIC", ftBlob, fstGraphic, TDataTypeKeyword::None},
};

// Keywords as views, so that the many comparisons with each identifier need no strlen.
struct TKeywordCode {
    std::string_view Keyword;
    uint8_t Code;
};

// ParseIdentifier recognises these words whether or not aggregates are allowed, and ParseAggregate
// then insists on a parenthesis. A column with such a name therefore has to be written in
// brackets, as [COUNT].
constexpr TKeywordCode kAggregates[] = {
    {"SUM", fnSum}, {"RUNSUM", fnRunSum}, {"AVG", fnAvg},
    {"MIN", fnMin}, {"MAX", fnMax},       {"COUNT", fnCount},
};

// A word added here also needs its own branch in ParseFunction, whose last branch takes whatever
// is left over as IDENT_CURRENT.
constexpr std::string_view kFunctions[] = {
    "LOWER", "UPPER",  "LENGTH", "SUBSTRING", "REPLACE",    "POS",        "OCCURS",
    "CAST",  "TRIM",   "EXTRACT", "ABS",      "ROUND",      "IF",         "IFNULL",
    "COALESCE", "TEXTSEARCH", "TEXTOCCURS", "LASTAUTOINC", "IDENT_CURRENT",
};

// ParseTimeConstant compares with the first two spellings and treats anything else as the
// timestamp, so a new word needs a branch there.
constexpr std::string_view kTimeConstants[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"};

constexpr std::string_view kTrueWord = "TRUE";
constexpr std::string_view kFalseWord = "FALSE";
constexpr std::string_view kNullWord = "NULL";
constexpr std::string_view kLiteralWords[] = {kTrueWord, kFalseWord, kNullWord};

// For each first letter, the lengths of the words above that start with it (bit n: length n). A
// column name seldom matches both, and is then held against none of them.
constexpr std::array<uint32_t, 26> kKeywordLengths = [] {
    std::array<uint32_t, 26> lengths{};
    auto add = [&lengths](std::string_view word) {
        // This runs while the constant is computed at compile time, so a word of 32 or more
        // letters, or one not starting with a capital letter, stops the build.
        assert(word.size() < 32 && word[0] >= 'A' && word[0] <= 'Z');
        lengths[static_cast<size_t>(word[0] - 'A')] |= uint32_t{1} << word.size();
    };
    for (const TKeywordCode& aggregate : kAggregates) add(aggregate.Keyword);
    for (const std::string_view word : kFunctions) add(word);
    for (const std::string_view word : kTimeConstants) add(word);
    for (const std::string_view word : kLiteralWords) add(word);
    return lengths;
}();

// A false result is final, a true one only says that a comparison is worthwhile. Total has five
// letters and no T word has that length, so it is dismissed; Name has the first letter and length
// of NULL and goes on to the full comparison.
bool MayBeKeyword(std::string_view word) {
    if (word.empty() || word.size() >= 32) return false;
    unsigned char first = static_cast<unsigned char>(word[0]);
    if (first >= 'a' && first <= 'z') first = static_cast<unsigned char>(first - 32);
    if (first < 'A' || first > 'Z') return false;
    // The shift binds tighter than the bit test. The length check above keeps the shift count
    // below 32, beyond which the shift would be undefined.
    return (kKeywordLengths[first - 'A'] >> word.size() & 1u) != 0;
}

// These words are looked for only inside EXTRACT and are left out of kKeywordLengths, so a column
// called YEAR or DAY can be written without brackets elsewhere.
constexpr TKeywordCode kExtractParts[] = {
    {"YEAR", fnExtractYear},           {"MONTH", fnExtractMonth},     {"WEEK", fnExtractWeek},
    {"DAY", fnExtractDay},             {"DAYOFWEEK", fnExtractDayOfWeek},
    {"DAYOFYEAR", fnExtractDayOfYear}, {"HOUR", fnExtractHour},       {"MINUTE", fnExtractMinute},
    {"SECOND", fnExtractSecond},
};

}  // namespace

// One level of nesting (parentheses, a function's argument list, a sub-select) for as long
// as it lives; refuses to go deeper than kMaxExpressionNesting.
struct TExpressionParser::NestingGuard {
    // EnterNesting raises before it counts. Since the destructor of a half-built guard does not
    // run, the counter stays balanced when the limit is hit.
    explicit NestingGuard(TExpressionParser& parser) : Parser(parser) { Parser.EnterNesting(); }
    ~NestingGuard() { --Parser.Nesting_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
    TExpressionParser& Parser;
};

// Counts the parse levels in progress. Parameter markers met during a parse are handed to the
// owning statement only when the outermost level returns normally, so a failed parse never
// leaves the statement holding nodes that went back to the pool with the partial tree.
struct TExpressionParser::ParseScope {
    explicit ParseScope(TExpressionParser& parser) : Parser(parser) { ++Parser.ParseDepth_; }
    ~ParseScope() {
        // Only the outermost level clears the list. It holds plain pointers into the tree, which
        // would dangle once the unwinding has freed the nodes.
        if (--Parser.ParseDepth_ == 0 && !Committed) Parser.PendingParameters_.clear();
    }
    ParseScope(const ParseScope&) = delete;
    ParseScope& operator=(const ParseScope&) = delete;

    // Call on the normal exit path with the result built.
    void Commit() {
        // Inner levels call this too, but at a greater depth it does nothing, because an error can
        // still follow. In "(? = 1" the levels that read the marker end normally before the
        // missing parenthesis is found.
        if (Parser.ParseDepth_ == 1) CommitOutermost();
    }
    void CommitOutermost() {
        Committed = true;
        std::vector<TExpToken*> pending;
        // Swapping empties the parser's list for the next parse, also when there is no owner; the
        // markers then remain in the tree only, flagged by IsParameter.
        pending.swap(Parser.PendingParameters_);
        if (Parser.Owner != nullptr)
            for (TExpToken* node : pending) Parser.Owner->AddParameter(node);
    }
    TExpressionParser& Parser;
    bool Committed = false;
};

// The owner may be null. Sub-selects are then refused and parameter markers are reported to
// nobody; the rest of the grammar works the same.
TExpressionParser::TExpressionParser(TQueryStatement* owner) : Owner(owner) {}

TExpressionParser::~TExpressionParser() { ClearText(); }

// ---- Errors ----------------------------------------------------------------------------------

void TExpressionParser::RaiseError(std::string_view message) const {
    std::string text(message.substr(0, kMaxMessageLength));
    // A parser whose owner never chose a code still fails as a parse error, never as code 0.
    uint16_t code = ErrorCode != 0 ? ErrorCode : static_cast<uint16_t>(KAVORI_SQLPARSE);
    RaiseEngineError(code, {}, {}, ErrorDatabaseName, ErrorTableName, {}, {}, text);
}

// The text passed in has to end with an opening quote, which is closed here after the current
// token. With FROM as the current token, "Right parentheses expected, instead found '" becomes
// "Right parentheses expected, instead found 'FROM' in filter expression". It must be called
// before NextToken, or the wrong symbol is quoted.
void TExpressionParser::RaiseFound(std::string_view what) const {
    RaiseError(std::string(what) + TokenText() + "' in " + ContextName);
}

void TExpressionParser::RaiseUnknownSymbol() const {
    RaiseError("Unknown or unexpected symbol '" + TokenText() + "' found in " + ContextName);
}

void TExpressionParser::RaiseNotAllowed(std::string_view what) const {
    RaiseError(std::string(what) + " in " + ContextName);
}

// Checks the current token and steps past it. For punctuation the kind is the character itself, so
// callers pass ')' or ',' directly.
void TExpressionParser::Expect(uint8_t kind, std::string_view message) {
    if (TokenKind != kind) RaiseFound(message);
    NextToken();
}

void TExpressionParser::ExpectKeyword(std::string_view keyword, std::string_view message) {
    if (!TokenIs(keyword)) RaiseFound(message);
    NextToken();
}

// Measures the finished tree, which the nesting counter cannot do: a+a+a+a uses no nesting at all,
// yet its tree gets one level deeper with each operator because the loops build it leftwards.
void TExpressionParser::CheckDepth(const TExpToken* tree) const {
    if (ExpTokenTreeDeeperThan(tree, kMaxExpressionDepth))
        RaiseNotAllowed("Expressions of more than " + std::to_string(kMaxExpressionDepth) + " levels are not allowed");
}

// Bounds the recursion of the parser. The grammar re-enters itself through parentheses, argument
// lists and sub-selects, and each of these holds a NestingGuard, so hostile or generated text
// cannot drive the machine stack arbitrarily deep through them.
void TExpressionParser::EnterNesting() {
    if (Nesting_ >= kMaxExpressionNesting)
        RaiseNotAllowed("Expressions nested deeper than " + std::to_string(kMaxExpressionNesting) +
                        " levels are not allowed");
    ++Nesting_;
}

// A name of exactly the maximum length still passes.
void TExpressionParser::CheckName(std::string_view name) const {
    if (name.size() > kMaxTokenNameLength)
        RaiseNotAllowed("Names longer than " + std::to_string(kMaxTokenNameLength) +
                        " characters are not allowed");
}

// ---- Lexer -----------------------------------------------------------------------------------

void TExpressionParser::ClearText() {
    if (TextSize == 0 && TextCopy.empty()) return;
    TextCopy.clear();
    // clear alone keeps the buffer; this asks for a long statement's memory to be given back.
    TextCopy.shrink_to_fit();
    TextSize = 0;
    Position = 0;
    TokenStart = 0;
    TokenKind = tkEndOfText;
    TokenEnd = 0;
    Mark = kNoMark;
    PreviousEnd = kNoMark;
}

void TExpressionParser::SetText(std::string_view text) {
    // Copied before the old text is dropped: the new text may be a part of it.
    std::string copy(text);
    ClearText();
    TextCopy = std::move(copy);
    // One more than the length, as if a terminator were counted, and held at the int32_t maximum
    // for huge texts. An empty text that was set thus has size 1, while 0 means that no text is
    // set. Only the length of the view is read here, since its characters may have gone with the
    // old text.
    TextSize = text.size() + 1 > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                   ? std::numeric_limits<int32_t>::max()
                   : static_cast<int32_t>(text.size() + 1);
    Position = 0;
    TokenStart = 0;
    TokenEnd = 0;
    // No token has been read yet. A parse level called now would take the text for empty, so the
    // caller has to call NextToken first.
    TokenKind = tkEndOfText;
    Mark = kNoMark;
    PreviousEnd = kNoMark;
}

void TExpressionParser::SkipBlanks() {
    while (Position < TextCopy.size() && IsBlank(static_cast<unsigned char>(TextCopy[Position])))
        ++Position;
}

void TExpressionParser::SkipComments() {
    SkipBlanks();
    while (Position + 1 < TextCopy.size() && TextCopy[Position] == '/' && TextCopy[Position + 1] == '*') {
        size_t close = TextCopy.find("*/", Position + 2);
        if (close == std::string::npos) {
            Position = TextCopy.size();
            RaiseNotAllowed("Missing ending comment slash and asterisk");
        }
        Position = close + 2;
        SkipBlanks();
    }
}

uint8_t TExpressionParser::NextToken() {
    // Taken before blanks and comments are skipped, so TextSinceMark can end right behind the last
    // token without what separates it from the current one.
    PreviousEnd = Position;
    SkipComments();
    const std::string& s = TextCopy;
    const size_t n = s.size();
    // The token begins here and runs to Position. TokenEnd is moved only for quoted and bracketed
    // tokens; for other kinds TokenText goes by Position.
    TokenStart = Position;
    TokenEnd = Position;
    if (Position >= n) {
        TokenKind = tkEndOfText;
        return TokenKind;
    }
    // Reads 0 past the end, so looking one character ahead or behind a closing quote needs no
    // bounds check of its own.
    auto at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(s[i]) : 0; };
    const unsigned char c = at(Position);

    if (IsIdentStartChar(c)) {
        size_t i = Position + 1;
        while (i < n && (IsIdentChar(at(i)) || IsIdentExtraChar(at(i)))) ++i;
        Position = i;
        TokenKind = tkIdentifier;
    } else if (c == '[') {
        // The first right bracket ends the name and there is no way to escape one, so a bracketed
        // name cannot contain it.
        size_t close = s.find(']', Position + 1);
        if (close == std::string::npos)
            RaiseError("Missing right bracket after '" + s.substr(Position + 1) + "' in " + ContextName);
        TokenEnd = Position = close + 1;
        TokenKind = tkBracketedName;
    } else if (c == '\'' || c == '"') {
        size_t i = Position + 1;
        // A doubled quote stands for one quote inside the text. In 'It''s' the search stops at
        // index 3, sees another quote at 4 and resumes at 5; the quote at index 6 has no twin, so
        // TokenEnd becomes 7. The pair stays in the source and is handled by TokenText.
        for (;;) {
            size_t close = s.find(static_cast<char>(c), i);
            if (close == std::string::npos) {
                RaiseError(std::string(c == '\'' ? "Missing single quote after '" : "Missing double quote after '") +
                           s.substr(Position + 1) + "' in " + ContextName);
            }
            if (at(close + 1) == c) {
                i = close + 2;
                continue;
            }
            TokenEnd = Position = close + 1;
            break;
        }
        TokenKind = c == '\'' ? tkSingleQuoted : tkDoubleQuoted;
    } else if (c == '#') {
        // The digits may be missing altogether; ParseCharNumber refuses a lone # later.
        size_t i = Position + 1;
        while (i < n && IsDigitChar(at(i))) ++i;
        Position = i;
        TokenKind = tkCharNumber;
    } else if (IsDigitChar(c)) {
        size_t i = Position + 1;
        while (i < n && IsDigitChar(at(i))) ++i;
        unsigned char d = at(i);
        // The scan is deliberately loose: it gathers digits, points and exponent letters, and
        // ReadFloatLiteral judges the result, so 1.2.3 is one token and is refused as a whole. A
        // sign belongs to the number only straight after E: 1E-5 is one token, but 1.5-2 gives
        // three.
        if (d == '.' || d == 'E' || d == 'e') {
            while (i < n) {
                d = at(i);
                if (IsDigitChar(d) || d == '.' || d == 'E' || d == 'e' ||
                    ((d == '+' || d == '-') && (at(i - 1) == 'E' || at(i - 1) == 'e'))) {
                    ++i;
                } else {
                    break;
                }
            }
            TokenKind = tkDecimal;
        } else {
            TokenKind = tkInteger;
        }
        Position = i;
    } else if (c == '.' && IsDigitChar(at(Position + 1))) {
        // A leading point starts a number only before a digit; otherwise it is the separator
        // between table and column. Unlike the scan above, this one stops at a second point.
        size_t i = Position + 1;
        while (i < n) {
            unsigned char d = at(i);
            if (IsDigitChar(d) || d == 'E' || d == 'e' ||
                ((d == '+' || d == '-') && (at(i - 1) == 'E' || at(i - 1) == 'e'))) {
                ++i;
            } else {
                break;
            }
        }
        Position = i;
        TokenKind = tkDecimal;
    } else if (c == 0) {
        // A NUL byte inside the text would read as its end; refuse it rather than drop the rest.
        Position = Position + 1;
        RaiseError("Unknown or unexpected symbol '#0' found in " + ContextName);
    } else {
        ++Position;
        // Any other character is its own kind. Two-sign operators therefore arrive as two tokens,
        // and ParsePredicate and ParseConcat put them together, so "<=" and "< =" read alike.
        TokenKind = c;
    }
    return TokenKind;
}

// Gives the token without its quotes or brackets, or an empty text at the end of the source. It
// reads the current token, so callers that want the text of an operator or name take it before
// NextToken.
std::string TExpressionParser::TokenText() const {
    std::string text;
    if (TokenKind == tkBracketedName || TokenKind == tkSingleQuoted || TokenKind == tkDoubleQuoted) {
        if (TokenEnd >= TokenStart + 2) text = TextCopy.substr(TokenStart + 1, TokenEnd - TokenStart - 2);
    } else if (Position > TokenStart && TokenStart < TextCopy.size()) {
        text = TextCopy.substr(TokenStart, Position - TokenStart);
    }
    char quote = TokenKind == tkSingleQuoted ? '\'' : TokenKind == tkDoubleQuoted ? '"' : '\0';
    return DedupeQuotes(quote, text);
}

bool TExpressionParser::SpellsKeyword(std::string_view keyword) const {
    // TokenIs held the lengths.
    return SameLetters(TokenSource(), keyword);
}

// Returns the source from Mark up to the end of the token before the current one. The current
// token is not part of it, because the levels always stand one token ahead of what they have
// consumed. Without a mark, or with nothing read since, the result is empty.
std::string TExpressionParser::TextSinceMark() const {
    if (Mark == kNoMark || PreviousEnd == kNoMark || PreviousEnd <= Mark || Mark >= TextCopy.size())
        return std::string();
    return RemoveLineBreaks(std::string_view(TextCopy).substr(Mark, PreviousEnd - Mark));
}

// ---- Parse levels ----------------------------------------------------------------------------

TExpTokenPtr TExpressionParser::ParseExpression(uint8_t flags) {
    // Lowest binding level. The loop joins leftwards, so a OR b OR c becomes (a OR b) OR c, and a
    // long chain costs no recursion.
    ParseScope scope(*this);
    // Only an empty text outside parentheses gives null. Inside them the call goes on to
    // ParsePrimary, which raises, so "()" is an error and nested callers never receive null.
    if (Nesting_ == 0 && TokenKind == tkEndOfText) return nullptr;
    TExpTokenPtr left = ParseAnd(flags);
    while (TokenIs("OR")) {
        std::string text = TokenText();
        NextToken();
        TExpTokenPtr right = ParseAnd(flags);
        left = NewBinary(opOr, std::move(text), std::move(left), std::move(right), ftBoolean);
    }
    scope.Commit();
    return left;
}

TExpTokenPtr TExpressionParser::ParseAnd(uint8_t flags) {
    ParseScope scope(*this);
    // AND binds tighter than OR because its chain is completed before ParseExpression looks for
    // the next OR: a OR b AND c becomes a OR (b AND c).
    TExpTokenPtr left = ParseNot(flags);
    while (TokenIs("AND")) {
        std::string text = TokenText();
        NextToken();
        TExpTokenPtr right = ParseNot(flags);
        left = NewBinary(opAnd, std::move(text), std::move(left), std::move(right), ftBoolean);
    }
    scope.Commit();
    return left;
}

TExpTokenPtr TExpressionParser::ParseNot(uint8_t flags) {
    ParseScope scope(*this);
    TExpTokenPtr result;
    // NOT covers a whole predicate, so NOT a = b means NOT (a = b). One NOT is read at this level;
    // a second one has to stand in parentheses.
    if (TokenIs("NOT")) {
        std::string text = TokenText();
        NextToken();
        TExpTokenPtr operand = ParsePredicate(flags);
        result = NewNode(tcUnary, opNot, std::move(text));
        result->DataType = ftBoolean;
        result->Left = operand.release();
    } else {
        result = ParsePredicate(flags);
    }
    scope.Commit();
    return result;
}

TExpTokenPtr TExpressionParser::ParsePredicate(uint8_t flags) {
    ParseScope scope(*this);
    TExpTokenPtr left = ParseConcat(flags);

    // Stays ecNone when no comparison sign follows. At most one comparison is read: in a = b = c
    // the second sign is left to the caller, and CheckEndOfText refuses it in a filter.
    uint8_t code = ecNone;
    std::string text;
    if (TokenKind == '=') {
        code = opEqual;
        text = "=";
        NextToken();
    } else if (TokenKind == '<') {
        // The token after the sign decides which operator it is. For a plain < that token already
        // belongs to the right operand, so the last branch must not step on.
        NextToken();
        if (TokenKind == '>') {
            code = opNotEqual;
            text = "< >";
            NextToken();
        } else if (TokenKind == '=') {
            code = opLessEqual;
            text = "< =";
            NextToken();
        } else {
            code = opLess;
            text = "<";
        }
    } else if (TokenKind == '>') {
        NextToken();
        if (TokenKind == '=') {
            code = opGreaterEqual;
            text = "> =";
            NextToken();
        } else {
            code = opGreater;
            text = ">";
        }
    }
    if (code != ecNone) {
        TExpTokenPtr right = ParseConcat(flags);
        TExpTokenPtr node = NewBinary(code, std::move(text), std::move(left), std::move(right), ftBoolean);
        scope.Commit();
        return node;
    }

    if (!(TokenIs("NOT") || TokenIs("LIKE") || TokenIs("BETWEEN") || TokenIs("IN") || TokenIs("IS"))) {
        scope.Commit();
        return left;
    }
    // Checked only once such a word has followed an operand, so plain comparisons pass without the
    // flag. ParseFilter sets it, and IF adds it for its condition.
    if (!(flags & pfExtendedPredicates))
        RaiseNotAllowed("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed");

    // The arguments are the tested value, the lower and the upper bound. The bounds are read by
    // ParseConcat, which leaves AND alone; in a BETWEEN 1 AND 5 AND b = 2 the first AND separates
    // the bounds and the second is left for ParseAnd. The lambda moves left away, so it can be
    // used once per call.
    auto between = [&](uint8_t betweenCode, std::string nodeText, std::string_view andMessage) {
        TExpTokenPtr node = NewNode(tcExtPredicate, betweenCode, std::move(nodeText));
        node->DataType = ftBoolean;
        AddArgument(*node, std::move(left));
        AddArgument(*node, ParseConcat(flags));
        ExpectKeyword("AND", andMessage);
        AddArgument(*node, ParseConcat(flags));
        return node;
    };
    // Arguments are the tested text, then the pattern. Like the lambda above it consumes left.
    auto like = [&](uint8_t likeCode, std::string nodeText) {
        TExpTokenPtr node = NewNode(tcExtPredicate, likeCode, std::move(nodeText));
        node->DataType = ftBoolean;
        AddArgument(*node, std::move(left));
        AddArgument(*node, ParseConcat(flags));
        return node;
    };

    TExpTokenPtr result;
    // A NOT behind the operand selects a separate negated code instead of wrapping the predicate
    // in a unary node. Its text is kept for the node, which reads for example NOT LIKE.
    if (TokenIs("NOT")) {
        std::string notText = TokenText();
        NextToken();
        if (TokenIs("BETWEEN")) {
            std::string nodeText = notText + " " + TokenText();
            NextToken();
            result = between(prNotBetween, std::move(nodeText),
                             "Expected AND operator in NOT BETWEEN operator, instead found '");
        } else if (TokenIs("LIKE")) {
            std::string nodeText = notText + " " + TokenText();
            NextToken();
            result = like(prNotLike, std::move(nodeText));
        } else if (TokenIs("IN")) {
            std::string nodeText = notText + " " + TokenText();
            NextToken();
            result = ParseInPredicate(std::move(left), true, std::move(nodeText), flags);
        } else {
            RaiseFound("Unknown or unexpected symbol '");
        }
    } else if (TokenIs("LIKE")) {
        std::string nodeText = TokenText();
        NextToken();
        result = like(prLike, std::move(nodeText));
    } else if (TokenIs("BETWEEN")) {
        std::string nodeText = TokenText();
        NextToken();
        result = between(prBetween, std::move(nodeText), "Expected AND operator in BETWEEN operator, instead found '");
    } else if (TokenIs("IN")) {
        std::string nodeText = TokenText();
        NextToken();
        result = ParseInPredicate(std::move(left), false, std::move(nodeText), flags);
    } else {  // IS
        std::string nodeText = TokenText();
        NextToken();
        uint8_t isCode = opEqual;
        if (TokenIs("NOT")) {
            nodeText += " " + TokenText();
            NextToken();
            isCode = opNotEqual;
            if (!TokenIs("NULL")) RaiseUnknownSymbol();
        } else if (!TokenIs("NULL")) {
            RaiseUnknownSymbol();
        }
        nodeText += " " + TokenText();
        NextToken();
        // IS NULL is built as = with a NULL constant and IS NOT NULL as <>. This works because the
        // evaluator's = and <> treat NULL as a value; if that rule changed, these predicates would
        // break. The constant has no data type.
        TExpTokenPtr nullConstant = NewNode(tcConstant, ecNone, "NULL");
        nullConstant->IsNull = 1;
        result = NewBinary(isCode, std::move(nodeText), std::move(left), std::move(nullConstant), ftBoolean);
    }
    scope.Commit();
    return result;
}

TExpTokenPtr TExpressionParser::ParseInPredicate(TExpTokenPtr left, bool negated, std::string text,
                                                 uint8_t flags) {
    // Starts behind the word IN. Argument 0 is the tested value; after it come either one
    // sub-select or the list members, told apart by the codes.
    Expect('(', negated ? "Expected left parentheses for NOT IN operator, instead found '"
                        : "Expected left parentheses for IN operator, instead found '");
    TExpTokenPtr node;
    if (TokenIs("SELECT")) {
        // The flag alone is not enough: ParseSubSelect uses Owner without a check of its own.
        if (!(flags & pfSubSelects) || Owner == nullptr) RaiseNotAllowed("Sub-select queries are not allowed");
        node = NewNode(tcExtPredicate, negated ? prNotInSelect : prInSelect, std::move(text));
        node->DataType = ftBoolean;
        AddArgument(*node, std::move(left));
        AddArgument(*node, ParseSubSelect(flags));
        Expect(')', negated ? "Expected right parentheses for NOT IN operator, instead found '"
                            : "Expected right parentheses for IN operator, instead found '");
        return node;
    }
    node = NewNode(tcExtPredicate, negated ? prNotIn : prIn, std::move(text));
    node->DataType = ftBoolean;
    AddArgument(*node, std::move(left));
    // At least one member is required, since IN () makes ParsePrimary meet the closing parenthesis
    // and raise.
    for (;;) {
        AddArgument(*node, ParseConcat(flags));
        if (TokenKind != ',') break;
        NextToken();
    }
    Expect(')', negated ? "Expected right parentheses after NOT IN operator, instead found '"
                        : "Expected right parentheses after IN operator, instead found '");
    return node;
}

TExpTokenPtr TExpressionParser::ParseSubSelect(uint8_t /*flags*/) {
    // Called with SELECT still current. The new query is created by and entered in the owning
    // statement, and the node refers to it through SubQuery. ParseInPredicate expects the closing
    // parenthesis next, so the query's Parse has to leave this parser on the token that follows
    // the sub-select.
    NestingGuard nesting(*this);
    TExpTokenPtr node = NewNode(tcSubSelect, ecNone, TokenText());
    TDataQuery* query = Owner->AddQuery(Owner->NewQuery());
    if (query == nullptr) RaiseNotAllowed("Sub-select queries are not allowed");
    query->SetLiveResultRequest(1);
    node->SubQuery = query;
    query->Parse(1, 0, nullptr);
    return node;
}

TExpTokenPtr TExpressionParser::ParseConcat(uint8_t flags) {
    ParseScope scope(*this);
    TExpTokenPtr left = ParseTerm(flags);
    for (;;) {
        uint8_t code;
        std::string text;
        if (TokenKind == '+') {
            code = opAdd;
            text = "+";
        } else if (TokenKind == '-') {
            code = opSubtract;
            text = "-";
        } else if (TokenKind == '|') {
            // The bar comes as two single tokens. Concatenation then shares the code of +, and
            // only the node text tells them apart.
            NextToken();
            if (TokenKind != '|')
                RaiseFound("Second concatenation symbol '|' expected after first concatentation symbol, instead found '");
            code = opAdd;
            text = "||";
        } else {
            break;
        }
        NextToken();
        TExpTokenPtr right = ParseTerm(flags);
        // Read before the call, because left is moved away in it. The type is only that of the
        // left operand, so 1 + 2.5 is marked ftInt32 at this point.
        uint8_t type = left->DataType;
        left = NewBinary(code, std::move(text), std::move(left), std::move(right), type);
    }
    scope.Commit();
    return left;
}

TExpTokenPtr TExpressionParser::ParseTerm(uint8_t flags) {
    ParseScope scope(*this);
    TExpTokenPtr left = ParseUnary(flags);
    // Runs below ParseConcat, so a + b * c multiplies first. Equal operators group to the left: 20
    // / 5 / 2 is (20 / 5) / 2.
    while (TokenKind == '*' || TokenKind == '/') {
        uint8_t code = TokenKind == '*' ? opMultiply : opDivide;
        std::string text(1, static_cast<char>(TokenKind));
        NextToken();
        TExpTokenPtr right = ParseUnary(flags);
        uint8_t type = left->DataType;
        left = NewBinary(code, std::move(text), std::move(left), std::move(right), type);
    }
    scope.Commit();
    return left;
}

TExpTokenPtr TExpressionParser::ParseUnary(uint8_t flags) {
    ParseScope scope(*this);
    TExpTokenPtr result;
    // One sign is read and applies to a single operand, so -a * b is (-a) * b. A negative literal
    // is a unary node over a positive constant, since the lexer never puts a leading sign into a
    // number.
    if (TokenKind == '+' || TokenKind == '-') {
        uint8_t code = TokenKind == '-' ? opNegate : opPlusSign;
        std::string text(1, static_cast<char>(TokenKind));
        NextToken();
        TExpTokenPtr operand = ParsePrimary(flags);
        result = NewNode(tcUnary, code, std::move(text));
        result->DataType = operand->DataType;
        result->Left = operand.release();
    } else {
        result = ParsePrimary(flags);
    }
    scope.Commit();
    return result;
}

TExpTokenPtr TExpressionParser::ParsePrimary(uint8_t flags) {
    ParseScope scope(*this);
    TExpTokenPtr result;
    switch (TokenKind) {
        case tkInteger:
        case tkDecimal:
            result = ParseNumber();
            break;
        case tkSingleQuoted:
        case tkDoubleQuoted: {
            std::string text = TokenText();
            NextToken();
            // A quoted text before a point is a table name. Otherwise it is a string constant,
            // with double quotes just as with single ones; a column name that needs quoting has to
            // be bracketed.
            if (TokenKind == '.') {
                result = ParseCorrelatedColumn(std::move(text), flags);
            } else {
                result = NewNode(tcConstant, ecNone, text);
                result->DataType = ftString;
                // The terminator counts in the size, so the length plus one must still fit an
                // int32_t.
                if (text.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
                    RaiseNotAllowed("String constants of 2 GB or more are not allowed");
                // The terminator is stored along with the text: 'abc' takes 4 bytes.
                SetConstantValue(*result, text.c_str(), static_cast<int32_t>(text.size() + 1));
                // An empty string constant counts as NULL, though it keeps the string type and its
                // one terminator byte.
                result->IsNull = text.empty() ? 1 : 0;
            }
            break;
        }
        case tkCharNumber:
            result = ParseCharNumber();
            break;
        case tkBracketedName: {
            std::string name = TokenText();
            NextToken();
            if (TokenKind == '.') {
                result = ParseCorrelatedColumn(std::move(name), flags);
            } else {
                result = NewColumn(name, name, std::string());
            }
            break;
        }
        case tkIdentifier:
            result = ParseIdentifier(flags);
            break;
        case '(': {
            // Parentheses leave no node of their own; the grouping shows only in the shape of the
            // tree. The flags pass through unchanged, so what is refused outside is refused
            // inside.
            NestingGuard nesting(*this);
            NextToken();
            result = ParseExpression(flags);
            Expect(')', "Right parentheses expected, instead found '");
            break;
        }
        case '*':
            // A star reaches this point only where an operand is due; behind an operand ParseTerm
            // has already taken it as multiplication.
            if (!(flags & pfAllColumns)) RaiseNotAllowed("* (all columns) symbol is not allowed");
            result = NewColumn("*", "*", std::string());
            NextToken();
            break;
        case '?':
            if (!(flags & pfParameters)) RaiseNotAllowed("Parameters are not allowed");
            result = NewNode(tcConstant, ecNone, "?");
            result->IsParameter = 1;
            // The list holds a plain pointer while the tree owns the node. The outermost
            // ParseScope either hands it to the owner or drops it. The marker gets no data type
            // here.
            PendingParameters_.push_back(result.get());
            NextToken();
            break;
        default:
            RaiseUnknownSymbol();
    }
    scope.Commit();
    return result;
}

TExpTokenPtr TExpressionParser::NewColumn(std::string text, std::string columnName, std::string tableName) const {
    // Both names are checked before they are moved into the node. The text is the spelling as
    // written and is not checked for length. The field itself is not looked up here.
    CheckName(columnName);
    CheckName(tableName);
    TExpTokenPtr node = NewNode(tcColumn, ecNone, std::move(text));
    node->ColumnName = std::move(columnName);
    node->TableName = std::move(tableName);
    return node;
}

TExpTokenPtr TExpressionParser::ParseNumber() {
    std::string text = TokenText();
    TExpTokenPtr node = NewNode(tcConstant, ecNone, text);
    double f = 0;
    // A whole number gets the first type that takes it: 5 is stored as 4 bytes, 3000000000 needs
    // 8, and a run of digits too long for both falls through to the float branch. A decimal token
    // skips the integer checks, so 5.0 stays a float.
    if (TokenKind == tkInteger && IsValidIntStr(text)) {
        int32_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        node->DataType = ftInt32;
        SetConstantValue(*node, &value, sizeof value);
    } else if (TokenKind == tkInteger && IsValidLargeIntStr(text)) {
        int64_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        node->DataType = ftInt64;
        SetConstantValue(*node, &value, sizeof value);
    } else if (ReadFloatLiteral(text, f)) {
        node->DataType = ftFloat;
        SetConstantValue(*node, &f, sizeof f);
    } else {
        RaiseError("Constant '" + text + "' is not a valid number  in " + ContextName);
    }
    NextToken();
    return node;
}

TExpTokenPtr TExpressionParser::ParseCharNumber() {
    std::string digits = TokenText().substr(1);
    // Leading zeros are dropped before the length is checked, so #0065 is as good as #65. With at
    // most three digits left the sum cannot pass 999, which rules out overflow before the test
    // against 255. #0 leaves no digits and gives the value 0.
    size_t first = digits.find_first_not_of('0');
    std::string_view significant = first == std::string::npos ? std::string_view() : std::string_view(digits).substr(first);
    unsigned value = 0;
    bool valid = !digits.empty() && significant.size() <= 3;
    if (valid) {
        for (char ch : significant) value = value * 10 + static_cast<unsigned>(ch - '0');
        valid = value <= 255;
    }
    if (!valid) RaiseNotAllowed("Character constants (#) must be within the range of 0 to 255");
    TExpTokenPtr node = NewNode(tcConstant, ecNone, digits);
    node->DataType = ftString;
    // The character and a terminator: #65 is stored as the bytes 65 and 0. Unlike an empty quoted
    // text, #0 is not marked NULL.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), 0};
    SetConstantValue(*node, bytes, 2);
    NextToken();
    return node;
}

TExpTokenPtr TExpressionParser::ParseCorrelatedColumn(std::string qualifier, uint8_t flags) {
    // The part behind the point is not held against the keywords, so T.LENGTH names a column
    // although LENGTH alone starts a function.
    NextToken();  // the '.'
    std::string column;
    if (IsNameOrString()) {
        column = TokenText();
    } else if (TokenKind == '*') {
        if (!(flags & pfAllColumns)) RaiseNotAllowed("* (all columns) symbol is not allowed");
        column = "*";
    } else {
        RaiseFound("Symbol or string expression expected after table correlation name separator '.', instead found '");
    }
    NextToken();
    // Built before column is moved away. It keeps the qualifier as written, while the table name
    // goes through StripFileExtOfName.
    std::string text = qualifier + "." + column;
    return NewColumn(std::move(text), std::move(column), StripFileExtOfName(qualifier, ".DAT"));
}

TExpTokenPtr TExpressionParser::ParseIdentifier(uint8_t flags) {
    // The identifier is held against some thirty keywords, unless its first letter and length
    // match none of them; its text is taken once.
    assert(TokenKind == tkIdentifier);
    const std::string_view word = TokenSource();
    if (MayBeKeyword(word)) {
        // The words are tried as aggregates, functions, literals and time constants, and what
        // matches none is a column. A function word without a parenthesis raises instead of
        // falling back to a column.
        for (const TKeywordCode& aggregate : kAggregates)
            if (SameTextAscii(word, aggregate.Keyword)) return ParseAggregate(aggregate.Code, flags);
        for (const std::string_view function : kFunctions)
            if (SameTextAscii(word, function)) return ParseFunction(function, flags);
        if (SameTextAscii(word, kTrueWord) || SameTextAscii(word, kFalseWord)) {
            // A boolean constant is stored in two bytes, 1 or 0.
            uint16_t value = SameTextAscii(word, kTrueWord) ? 1 : 0;
            TExpTokenPtr node = NewNode(tcConstant, ecNone, TokenText());
            node->DataType = ftBoolean;
            SetConstantValue(*node, &value, sizeof value);
            NextToken();
            return node;
        }
        if (SameTextAscii(word, kNullWord)) {
            TExpTokenPtr node = NewNode(tcConstant, ecNone, TokenText());
            node->IsNull = 1;
            NextToken();
            return node;
        }
        for (const std::string_view keyword : kTimeConstants)
            if (SameTextAscii(word, keyword)) return ParseTimeConstant(keyword);
    }

    std::string text = TokenText();
    NextToken();
    // Tested before a column is built, so a misspelt function is reported by its name and not as a
    // stray parenthesis.
    if (TokenKind == '(') RaiseError("Unknown or unexpected function '" + text + "' found in " + ContextName);
    if (TokenKind == '.') return ParseCorrelatedColumn(std::move(text), flags);
    return NewColumn(text, text, std::string());
}

TExpTokenPtr TExpressionParser::ParseTimeConstant(std::string_view keyword) {
    TExpTokenPtr node = NewNode(tcConstant, ecNone, TokenText());
    NextToken();
    // The empty parentheses are optional: CURRENT_DATE and CURRENT_DATE() give the same constant.
    if (TokenKind == '(') {
        NextToken();
        if (TokenKind != ')')
            RaiseFound("Right parentheses expected after first " + std::string(keyword) +
                       " function parentheses, instead found '");
        NextToken();
    }
    int32_t day = 0, msecs = 0;
    // The clock is read while parsing and the result becomes a constant, so every record evaluated
    // with this tree sees the same moment. Two such words in one text each take their own reading.
    CurrentDayAndTime(day, msecs);
    if (keyword == "CURRENT_DATE") {
        node->DataType = ftDate;
        SetConstantValue(*node, &day, sizeof day);
    } else if (keyword == "CURRENT_TIME") {
        node->DataType = ftTime;
        SetConstantValue(*node, &msecs, sizeof msecs);
    } else {
        // Converting before multiplying keeps the product out of 32-bit arithmetic: day 738000
        // times 86,400,000 is 63,763,200,000,000, which a double holds exactly.
        double stamp = static_cast<double>(day) * kMSecsPerDay + msecs;
        node->DataType = ftTimeStamp;
        SetConstantValue(*node, &stamp, sizeof stamp);
    }
    return node;
}

TExpTokenPtr TExpressionParser::ParseAggregate(uint8_t code, uint8_t flags) {
    // The check comes before anything is consumed. The data type is left open, and the argument is
    // read with the same flags, so COUNT(*) also needs pfAllColumns.
    if (!(flags & pfAggregates)) RaiseNotAllowed("Aggregate functions are not allowed");
    std::string name = TokenText();
    NextToken();
    if (TokenKind != '(')
        RaiseFound("Left parentheses expected after aggregate function '" + name + "', instead found '");
    NestingGuard nesting(*this);
    NextToken();
    TExpTokenPtr node = NewNode(tcFunction, code, name);
    AddArgument(*node, ParseConcat(flags));
    Expect(')', "Right parentheses expected after aggregate " + name + " function argument, instead found '");
    return node;
}

TExpTokenPtr TExpressionParser::ParseFunction(std::string_view keyword, uint8_t flags) {
    // The table's capital spelling is used for the branches below and for the messages, while the
    // node text keeps the spelling of the source.
    const std::string key(keyword);
    TExpTokenPtr node = NewNode(tcFunction, ecNone, TokenText());
    NextToken();
    if (TokenKind != '(') RaiseFound("Left parentheses expected after " + key + " keyword, instead found '");
    NestingGuard nesting(*this);
    NextToken();

    TExpToken& fn = *node;
    auto closeArgument = [&] {
        Expect(')', "Right parentheses expected after " + key + " function argument, instead found '");
    };
    auto closeArguments = [&] {
        Expect(')', "Right parentheses expected after " + key + " function arguments, instead found '");
    };
    // Lets IF(a THEN b ELSE c) and IF(a, b, c) build the same node; the two forms may even be
    // mixed.
    auto keywordOrComma = [&](std::string_view word, std::string_view message) {
        if (!TokenIs(word) && TokenKind != ',') RaiseFound(message);
        NextToken();
    };

    if (key == "LOWER" || key == "UPPER") {
        fn.Code = key == "LOWER" ? fnLower : fnUpper;
        fn.DataType = ftString;
        AddArgument(fn, ParseConcat(flags));
        closeArgument();
    } else if (key == "LENGTH") {
        fn.Code = fnLength;
        fn.DataType = ftInt32;
        AddArgument(fn, ParseConcat(flags));
        closeArgument();
    } else if (key == "SUBSTRING") {
        fn.Code = fnSubstring;
        fn.DataType = ftString;
        AddArgument(fn, ParseConcat(flags));
        ExpectKeyword("FROM", "FROM keyword expected after first SUBSTRING function argument, instead found '");
        AddArgument(fn, ParseConcat(flags));
        // Without FOR the node has two arguments, and that count is the only sign that no length
        // was given.
        if (TokenIs("FOR")) {
            NextToken();
            AddArgument(fn, ParseConcat(flags));
        }
        closeArguments();
    } else if (key == "REPLACE") {
        fn.Code = fnReplace;
        fn.DataType = ftString;
        // The arguments follow the order of the source: REPLACE('a' WITH 'b' IN x) stores the
        // sought text, the replacement and then the text searched.
        AddArgument(fn, ParseConcat(flags));
        ExpectKeyword("WITH", "WITH keyword expected after first REPLACE function argument, instead found '");
        AddArgument(fn, ParseConcat(flags));
        ExpectKeyword("IN", "IN keyword expected after second REPLACE function argument, instead found '");
        AddArgument(fn, ParseConcat(flags));
        closeArguments();
    } else if (key == "POS" || key == "OCCURS") {
        fn.Code = key == "POS" ? fnPos : fnOccurs;
        fn.DataType = ftInt32;
        // The sought text is argument 0 and the text searched is argument 1.
        AddArgument(fn, ParseConcat(flags));
        ExpectKeyword("IN", "IN keyword expected after first " + key + " function argument, instead found '");
        AddArgument(fn, ParseConcat(flags));
        closeArguments();
    } else if (key == "CAST") {
        fn.Code = fnCast;
        AddArgument(fn, ParseConcat(flags));
        ExpectKeyword("AS", "AS keyword expected after first CAST function argument, instead found '");
        // Fills in the type and subtype of this same node and stores length, precision or scale
        // behind the value: CAST(x AS DECIMAL(10, 2)) ends with the arguments x, 10 and 2.
        ParseDataType(fn, flags, false);
        closeArguments();
    } else if (key == "TRIM") {
        if (TokenIs("LEADING")) {
            fn.Code = fnTrimLeading;
        } else if (TokenIs("TRAILING")) {
            fn.Code = fnTrimTrailing;
        } else if (TokenIs("BOTH")) {
            fn.Code = fnTrimBoth;
        } else {
            RaiseFound("LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
        }
        NextToken();
        fn.DataType = ftString;
        // The text to trim off is a single operand at place 0; the text being trimmed follows at
        // place 1. The side has already gone into the code.
        AddArgument(fn, ParsePrimary(flags));
        ExpectKeyword("FROM", "FROM keyword expected after second TRIM function argument, instead found '");
        AddArgument(fn, ParseConcat(flags));
        closeArguments();
    } else if (key == "EXTRACT") {
        // The loop needs no break, as whole words are compared and DAY does not match DAYOFWEEK. A
        // code still at ecNone afterwards means no part was named.
        for (const TKeywordCode& part : kExtractParts)
            if (TokenIs(part.Keyword)) fn.Code = part.Code;
        if (fn.Code == ecNone)
            RaiseFound("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected "
                       "after EXTRACT keyword, instead found '");
        NextToken();
        fn.DataType = ftInt32;
        ExpectKeyword("FROM", "FROM keyword expected after second EXTRACT function argument, instead found '");
        AddArgument(fn, ParseConcat(flags));
        closeArguments();
    } else if (key == "ABS") {
        fn.Code = fnAbs;
        AddArgument(fn, ParseConcat(flags));
        closeArgument();
    } else if (key == "ROUND") {
        fn.Code = fnRound;
        TExpTokenPtr number = ParseConcat(flags);
        // Type, size and scale are copied from the number before it is moved into the argument
        // list. The TO part is optional, so the node has one or two arguments.
        fn.DataType = number->DataType;
        fn.SetDataSize(number->DataSize);
        fn.Scale = number->Scale;
        AddArgument(fn, std::move(number));
        if (TokenIs("TO")) {
            NextToken();
            AddArgument(fn, ParsePrimary(flags));
        }
        closeArguments();
    } else if (key == "IF" || key == "IFNULL") {
        fn.Code = key == "IF" ? fnIf : fnIfNull;
        // The condition of IF may use LIKE, IN and the like even where the surrounding expression
        // may not. The widened flags go to this argument only; the two results are read with the
        // original ones.
        uint8_t conditionFlags = key == "IF" ? static_cast<uint8_t>(flags | pfExtendedPredicates) : flags;
        AddArgument(fn, ParseExpression(conditionFlags));
        keywordOrComma("THEN", "THEN keyword or comma expected after first " + key + " function argument, instead found '");
        AddArgument(fn, ParseConcat(flags));
        keywordOrComma("ELSE", "ELSE keyword or comma expected after second " + key + " function argument, instead found '");
        AddArgument(fn, ParseConcat(flags));
        closeArguments();
    } else if (key == "COALESCE") {
        fn.Code = fnCoalesce;
        for (;;) {
            AddArgument(fn, ParseConcat(flags));
            if (TokenKind != ',') break;
            NextToken();
        }
        Expect(')', "Expected right parentheses after COALESCE expression arguments, instead found '");
    } else if (key == "TEXTSEARCH" || key == "TEXTOCCURS") {
        fn.Code = key == "TEXTSEARCH" ? fnTextSearch : fnTextOccurs;
        // The result of TEXTOCCURS is a 16-bit unsigned number, unlike the 32-bit results of POS
        // and OCCURS.
        fn.DataType = key == "TEXTSEARCH" ? ftBoolean : ftUInt16;
        AddArgument(fn, ParseConcat(flags));
        ExpectKeyword("IN", "IN keyword expected after first " + key + " function argument, instead found '");
        AddArgument(fn, ParsePrimary(flags));
        closeArgument();
    } else {  // LASTAUTOINC, IDENT_CURRENT
        // Last branch, reached by elimination: any word that is not LASTAUTOINC becomes
        // fnIdentCurrent.
        fn.Code = key == "LASTAUTOINC" ? fnLastAutoInc : fnIdentCurrent;
        fn.DataType = ftInt32;
        AddArgument(fn, ParsePrimary(flags));
        closeArgument();
    }
    return node;
}

bool TExpressionParser::ParseDataType(TExpToken& token, uint8_t flags, bool optional) {
    ParseScope scope(*this);
    const TDataTypeKeyword* type = nullptr;
    for (const TDataTypeKeyword& candidate : kDataTypes) {
        if (TokenIs(candidate.Keyword)) {
            type = &candidate;
            break;
        }
    }
    if (type == nullptr) {
        // With optional set, a missing type is no error: the result is false, the token passed in
        // is untouched and the current token is still to be read.
        if (optional) {
            scope.Commit();
            return false;
        }
        RaiseFound("SQL data type keyword expected, instead found '");
    }
    const std::string x = type->Keyword;
    token.DataType = type->DataType;
    token.SubType = type->SubType;
    NextToken();

    switch (type->Arguments) {
        case TDataTypeKeyword::None:
            break;
        case TDataTypeKeyword::PrecisionScale:
            if (TokenKind == '(') {
                NextToken();
                // Arguments start at place 1, because CAST keeps its value at place 0. They are
                // stored as trees and their values are not looked at here. With one value, as in
                // FLOAT(10), place 2 is not filled.
                StoreArgument(token, 1, ParsePrimary(flags));
                if (TokenKind == ',') {
                    NextToken();
                    StoreArgument(token, 2, ParsePrimary(flags));
                    Expect(')', "Right parentheses expected after " + x + " data type arguments, instead found '");
                } else if (TokenKind == ')') {
                    NextToken();
                } else {
                    RaiseFound("Comma expected after first " + x + " argument, instead found '");
                }
            }
            break;
        case TDataTypeKeyword::Length:
            // The length is compulsory: CHAR without parentheses raises.
            Expect('(', "Left parentheses expected after " + x + " data type, instead found '");
            StoreArgument(token, 1, ParsePrimary(flags));
            Expect(')', "Right parentheses expected after " + x + " data type arguments, instead found '");
            break;
        case TDataTypeKeyword::Blob:
            if (TokenKind == '(') {
                // An explicit argument list replaces the subtype that the bare word BLOB implies,
                // and both arguments must be present.
                token.SubType = fstNone;
                NextToken();
                StoreArgument(token, 1, ParsePrimary(flags));
                Expect(',', "Comma expected after first BLOB argument, instead found '");
                StoreArgument(token, 2, ParsePrimary(flags));
                Expect(')', "Right parentheses expected after BLOB data type arguments, instead found '");
            }
            break;
    }
    scope.Commit();
    return true;
}

void TExpressionParser::CheckEndOfText() {
    // The levels stop quietly at the first token they cannot use. Without this check "a = 1 b"
    // would pass as "a = 1".
    if (TokenKind != tkEndOfText) RaiseUnknownSymbol();
}

TExpTokenPtr TExpressionParser::ParseFilter(std::string_view text, std::string_view tableName) {
    // The error code, table name and context are set before the first NextToken, since an unclosed
    // quote or comment can already raise there.
    ErrorCode = KAVORI_INVALIDFILTER;
    ErrorTableName = std::string(tableName);
    ContextName = "filter expression";
    SetText(text);
    NextToken();
    // Only extended predicates are switched on, so aggregates, sub-selects, parameters and * are
    // refused in a filter. An empty text, or one of blanks and comments only, gives a null tree,
    // which the caller has to expect.
    TExpTokenPtr tree = ParseExpression(pfExtendedPredicates);
    if (tree != nullptr) CheckEndOfText();
    return tree;
}

}  // namespace kavori
