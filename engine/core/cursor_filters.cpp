// The cursor's filters: adding, dropping, activating and rating them, the field values their
// expressions read, and their part in the view's bitmaps.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/cursor_positioning.h"
#include "engine/core/data_cursor.h"
#include "engine/core/first_failure.h"
#include "engine/core/records_bitmap.h"
#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/expressions/value_convert.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/index_file.h"

namespace kavori {

using namespace cursordesc;

namespace {

constexpr std::string_view kFilterContext = "filter expression";

bool IsComparison(const TExpToken* node) {
    return node->TokenClass == tcBinary && node->Code >= opEqual && node->Code <= opLessEqual;
}

// The mirrored comparison: a > b is b < a.
uint8_t MirroredOperator(uint8_t code) {
    switch (code) {
    case opGreater: return opLess;
    case opLess: return opGreater;
    case opGreaterEqual: return opLessEqual;
    case opLessEqual: return opGreaterEqual;
    default: return code;
    }
}

// The field value callback of a seek's NULL check: every column reads as NULL.
bool ReadSeekColumnAsNull(void*, const uint8_t*, TExpToken& column) {
    column.IsNull = 1;
    return true;
}

// Whether a comparison is false for a NULL field on its face: a column that holds no text against
// a value that is not NULL. A NULL field equals no such value and is neither below nor above it
// (only texts compare a NULL as the empty text).
bool NullFieldNeverPasses(const TExpToken& node) {
    if (node.TokenClass != tcBinary || node.Code < opEqual || node.Code > opLessEqual || node.Code == opNotEqual)
        return false;
    const TExpToken* column = node.Left;
    const TExpToken* value = node.Right;
    if (column == nullptr || value == nullptr) return false;
    if (column->TokenClass != tcColumn) std::swap(column, value);
    return column->TokenClass == tcColumn && column->DataType != ftString && column->DataType != ftBlob &&
           value->TokenClass == tcConstant && value->IsNull == 0;
}

// The shapes an index answers by key ranges of the records that pass, not by their complement.
bool IsSeekableShape(const TIndexedNode& shape) {
    switch (shape.Kind) {
    case TIndexedNode::ikCompare:
        return shape.Values[0]->IsNull == 0 && shape.Code != opNotEqual;
    case TIndexedNode::ikPartial:
        return shape.Code == opEqual;
    case TIndexedNode::ikIn:
        return shape.Code == prIn;
    case TIndexedNode::ikBetween:
        return shape.Code == prBetween;
    case TIndexedNode::ikNone:
        break;
    }
    return false;
}

// Puts record numbers that came out of an index in key order into record order, each once. Keys
// often rise with the records' order (numbers given in turn, dates): then nothing moves. Numbers
// that lie thick in the table are set in a bitmap and read back in one pass over its words, which
// costs less than sorting them; sparse ones are sorted.
void PutInRecordOrder(std::vector<int32_t>& records) {
    // Below this many, sorting costs next to nothing.
    constexpr size_t kBitmapFrom = 256;
    // A bitmap is read whole: it pays while the records fill at least one bit in this many.
    constexpr int64_t kBitsPerRecord = 256;
    if (!std::is_sorted(records.begin(), records.end())) {
        const auto bounds = std::minmax_element(records.begin(), records.end());
        const int32_t low = *bounds.first;
        const int32_t high = *bounds.second;
        // Numbers outside the table's range come from a damaged index: the read of the record refuses
        // them later.
        if (records.size() >= kBitmapFrom && low >= 1 && high <= kMaxRecordCount &&
            high <= int64_t(records.size()) * kBitsPerRecord) {
            TRecordsBitmap* bitmap = NewRecordsBitmap();
            RunThenCleanUp(
                [&] {
                    bitmap->SetRecordCount(high);
                    for (const int32_t recordNo : records) bitmap->SetBit(recordNo);
                    // The bitmap holds each number once: the list only shrinks, into its own room.
                    records.clear();
                    int32_t position = 0;
                    int32_t counter = 0;
                    while (bitmap->FindNext(position, 1, counter)) records.push_back(position);
                },
                [&] { ReleaseRecordsBitmap(bitmap); });
            return;
        }
        std::sort(records.begin(), records.end());
    }
    records.erase(std::unique(records.begin(), records.end()), records.end());
}

}  // namespace

// ---- The list ------------------------------------------------------------------------------------------

size_t TDataCursor::FilterIndex(const TFilter* filter) const {
    for (size_t i = 0; i < FilterList.size(); ++i) {
        if (FilterList[i].get() == filter) return i;
    }
    RaiseCursorError(KAVORI_NOSUCHFILTER);
}

TFilter* TDataCursor::AddFilter(const TFilterOptions& options) {
    assert(Opened);
    if (FilterList.size() >= kMaxFilters) RaiseCursorError(KAVORI_INTERNALLIMIT);
    auto filter = std::make_unique<TFilter>(*this);
    filter->UserData = options.UserData;
    filter->WithinEarlierFilters = options.WithinEarlierFilters;
    filter->Estimate = options.Estimate;
    filter->CostRule = options.CostRule;
    // The tree made from text is held here until the filter is complete; a ready tree goes to the
    // filter only then, so a failure leaves it with its owner.
    TExpTokenPtr prepared;
    TExpToken* tree = options.Expression;
    if (options.Text != nullptr) {
        FilterParser.ErrorDatabaseName = GetDirectoryName();
        TExpTokenPtr parsed = FilterParser.ParseFilter(options.Text, Name);
        if (parsed == nullptr) {
            RaiseEngineError(KAVORI_INVALIDFILTER, {}, {}, GetDirectoryName(), Name, {}, {},
                             "filter expression is empty");
        }
        FilterParser.CheckDepth(parsed.get());
        CheckExpTokenTree(KAVORI_INVALIDFILTER, GetDirectoryName(), Name, kFilterContext, parsed.get(), nullptr,
                          TColumnBindCallback{this, &TDataCursor::BindFilterColumn}, true, true);
        if (parsed->DataType != ftBoolean) {
            RaiseEngineError(KAVORI_INVALIDFILTER, {}, {}, GetDirectoryName(), Name, {}, {},
                             "filter expression must be a boolean expression");
        }
        NormalizeFilterComparison(parsed.get());
        prepared = PrepareExpTokenTree(parsed.get(), TFieldValueCallback{this, &TDataCursor::ReadFilterColumnValue},
                                       LanguageId, SortId, options.CaseInsensitive, options.NoPartialCompare);
        tree = prepared.get();
    } else if (tree == nullptr) {
        if (options.Callback == nullptr) {
            RaiseEngineError(KAVORI_INVALIDFILTER, {}, {}, GetDirectoryName(), Name, {}, {},
                             "filter expression is invalid");
        }
        filter->IsCallbackFilter = true;
        filter->Callback = options.Callback;
    }
    filter->Expression = tree;
    if (tree != nullptr && !IsRemote()) {
        const bool costRule = options.CostRule && LiveResultOption && !ResultTableOption;
        filter->OptimizeLevel = OptimizeFilterNode(tree, options.Estimate, costRule);
    }
    if (IsRemote()) AddFilterRemote(*filter, prepared != nullptr || options.OwnsExpression);
    if (prepared != nullptr) {
        filter->OwnsExpression = true;
        prepared.release();
    } else {
        filter->OwnsExpression = options.OwnsExpression;
    }
    auto place = FilterList.end();
    if (!options.WithinEarlierFilters) {
        place = std::find_if(FilterList.begin(), FilterList.end(),
                             [](const std::unique_ptr<TFilter>& f) { return f->WithinEarlierFilters; });
    }
    return FilterList.insert(place, std::move(filter))->get();
}

void TDataCursor::DropAllFilters() { FilterList.clear(); }

void TDataCursor::DropFilter(TFilter* filter) {
    if (IsRemote()) return DropFilterRemote(filter);
    if (filter == nullptr)
        DropAllFilters();
    else
        FilterList.erase(FilterList.begin() + static_cast<std::ptrdiff_t>(FilterIndex(filter)));
    UpdateFilteredFlag();
    WithinRead([&] {
        CombineViewBitmap();
        RestorePosition();
    });
}

void TDataCursor::SetFilterActive(TFilter* filter, bool active) {
    if (IsRemote()) return SetFilterActiveRemote(filter, active);
    if (filter != nullptr) FilterIndex(filter);
    WithinRead([&] {
        // After the synchronisation, which rebuilds what is active already.
        if (filter == nullptr) {
            for (const std::unique_ptr<TFilter>& f : FilterList) f->Active = active;
        } else {
            filter->Active = active;
        }
        UpdateFilteredFlag();
        if (active) {
            if (filter == nullptr)
                BuildAllFilterBitmaps();
            else
                BuildFilterBitmap(*filter);
        }
        CombineViewBitmap();
        RestorePosition();
    });
}

void TDataCursor::ActivateFilter(TFilter* filter) { SetFilterActive(filter, true); }

void TDataCursor::DeactivateFilter(TFilter* filter) { SetFilterActive(filter, false); }

void TDataCursor::ApplyFilterExpression(TExpToken* tree, TFilter* filter) {
    if (tree == nullptr) return;
    WithinRead([&] {
        const size_t index = FilterIndex(filter);
        if (!FilterList[index]->Active) RaiseCursorError(KAVORI_NOSUCHFILTER);
        filter->SetExpression(tree);
        filter->OptimizeLevel = OptimizeFilterNode(tree, false, false);
        BuildFilterBitmap(*filter);
        CombineViewBitmap();
        RestorePosition();
    });
}

// ---- Filter text ---------------------------------------------------------------------------------------

bool TDataCursor::BindFilterColumn(void* owner, TExpToken* column) {
    auto& cursor = *static_cast<TDataCursor*>(owner);
    TFieldDescImage desc{};
    if (!cursor.FindFieldByName(column->ColumnName, desc.data())) return false;
    column->FieldNumber = LoadLE<uint16_t>(&desc[fdFoundPosition]);
    column->TableName.clear();
    column->DataType = desc[kFieldDescTypeOfs];
    column->SubType = desc[kFieldDescSubTypeOfs];
    column->DataSize = desc[kFieldDescPhysSizeOfs];
    column->Scale = desc[kFieldDescPhysDecimalsOfs];
    return true;
}

void TDataCursor::NormalizeFilterComparison(TExpToken* node) {
    while (node != nullptr && node->TokenClass == tcUnary) node = node->Left;
    if (node == nullptr || !IsComparison(node)) return;
    if (!ExpTokenHasColumn(node->Right) || ExpTokenHasColumn(node->Left)) return;
    std::swap(node->Left, node->Right);
    node->Code = MirroredOperator(node->Code);
}

// ---- Field values ----------------------------------------------------------------------------------------

bool TDataCursor::ReadFilterColumnValue(void* owner, const uint8_t* record, TExpToken& column) {
    return static_cast<TDataCursor*>(owner)->GetFilterFieldValue(record, column);
}

bool TDataCursor::GetFilterFieldValue(const uint8_t* record, TExpToken& column) {
    if (Evaluating) {
        column.IsNull = 1;
        return false;
    }
    struct TGuard {
        bool& Flag;
        explicit TGuard(bool& flag) : Flag(flag) { Flag = true; }
        ~TGuard() { Flag = false; }
    } guard(Evaluating);
    if (column.SourceTable == nullptr) {
        if (SourceSelf == nullptr) SourceSelf = std::make_unique<TCursorSourceTable>(*this);
        column.SourceTable = SourceSelf.get();
    }
    TFieldDescImage found;
    const uint8_t* desc = TableFieldDescRef(column.FieldNumber, found);
    column.SetDataSize(desc[kFieldDescPhysSizeOfs]);
    bool isNull = true;
    ReadFieldValue(desc, record, isNull, column.Data);
    if (desc[kFieldDescTypeOfs] == ftBlob) {
        column.IsNull = isNull ? 1 : 0;
        if (isNull) return true;
        // Opened on a copy: the slot takes the open BLOB's handle while it is read, and the
        // record may be the table's cached image.
        std::vector<uint8_t> copy(record, record + GetRecordSize());
        const std::string value = ReadBlobValue(column.FieldNumber, copy.data());
        const bool memo = desc[kFieldDescSubTypeOfs] == fstMemo;
        column.SetDataSize(static_cast<int32_t>(value.size()) + (memo ? 1 : 0));
        if (!value.empty()) std::memcpy(column.Data, value.data(), value.size());
        if (memo) column.Data[value.size()] = 0;
        return true;
    }
    if (desc[kFieldDescTypeOfs] == ftString) {
        const size_t length = strnlen(reinterpret_cast<const char*>(column.Data), desc[kFieldDescPhysSizeOfs]);
        column.SetDataSize(static_cast<int32_t>(length) + 1);
    } else {
        column.SetDataSize(desc[kFieldDescPhysSizeOfs]);
    }
    column.IsNull = isNull ? 1 : 0;
    return true;
}

// ---- Rating ----------------------------------------------------------------------------------------------

int TDataCursor::SelectIndexForColumn(uint16_t fieldNo, int noCase) {
    auto fits = [&](uint8_t indexNo) {
        TIndexDescImage desc{};
        GetIndexDesc(indexNo, desc.data());
        if (IndexDescFieldCount(desc.data()) == 0 || IndexDescField(desc.data(), 0) != fieldNo) return false;
        // A first field descending on its own keeps its keys inverted; its ranges are left to the
        // records.
        if (desc[kIdxDescDescendingOfs] == 0 && desc[kIdxDescFieldDescendingOfs] != 0) return false;
        return noCase == 2 || (desc[kIdxDescCaseInsensitiveOfs] != 0) == (noCase == 1);
    };
    if (!HasNoPrimaryIndex() && fits(0)) return 0;
    for (uint8_t n = 1; n <= GetIndexCount(); ++n) {
        if (fits(n)) return n;
    }
    return -1;
}

void TDataCursor::RestoreIndexAfterStep(uint8_t indexNo, bool unwinding) {
    if (ActiveIndexNo == indexNo) return;
    SelectIndex(indexNo);
    // The bookmark a restart took belongs to the other index; the leaf copy still holds the
    // cursor's own entry.
    if (unwinding) PendingBookmark = GetBookmark();
}

int32_t TDataCursor::EstimateNodeKeys(const TExpToken* node, int indexNo) {
    TIndexedNode shape;
    AnalyseIndexedNode(node, LanguageId, shape);
    TIndexStep step(*this);
    SelectIndex(static_cast<uint8_t>(indexNo));
    if (ActiveIndexDesc.NoCount) return -1;
    uint8_t start[kKeyBufferSize];
    uint8_t end[kKeyBufferSize];
    auto count = [&](int op, const TExpToken* value, const TExpToken* high) {
        if (!TFilter::MakeRange(*this, op, value, high, shape, start, end)) return int32_t{0};
        return CountKeysInRange(start, end);
    };
    switch (shape.Kind) {
    case TIndexedNode::ikCompare: {
        const TExpToken* value = shape.Values[0];
        if (value->IsNull != 0) return count(shape.Code == opEqual ? kNullTestIsNull : kNullTestNotNull, nullptr, nullptr);
        return count(shape.Code == opNotEqual ? int{opEqual} : int{shape.Code}, value, nullptr);
    }
    case TIndexedNode::ikPartial:
        return count(opEqual, shape.Values[0], nullptr);
    case TIndexedNode::ikIn: {
        int32_t smallest = INT32_MAX;
        for (const TExpToken* value : shape.Values) smallest = std::min(smallest, count(opEqual, value, nullptr));
        return smallest;
    }
    case TIndexedNode::ikBetween:
        return std::min(count(opGreaterEqual, shape.Values[0], nullptr), count(opLessEqual, shape.Values[1], nullptr));
    case TIndexedNode::ikNone:
        break;
    }
    assert(false);
    return -1;
}

bool TDataCursor::TextSearchByIndex(std::string_view searchText) {
    TTextWordList words;
    SplitTextWords(searchText, words, true);
    for (const std::string& word : words.Words.Items()) {
        if (word.empty() || word.back() != '*') continue;
        // Prefixes under a collation are not bounded by key ranges (as for the other indexes),
        // and the evaluator matches a prefix against every word of the text, also the stop words
        // that index 32 leaves out.
        if (LanguageId != 0 || word.size() == 1) return false;
        const std::string_view prefix(word.data(), word.size() - 1);
        for (const std::string& stopWord : StopWords.Items()) {
            if (CompareTextLocale(LanguageId, SortId, stopWord, prefix, prefix.size(), true) == 0) return false;
        }
    }
    return true;
}

uint8_t TDataCursor::RateFilterNode(TExpToken* node, bool estimate, bool costRule) {
    node->OptimizeLevel = 0;
    node->CouldOptimize = 0;
    node->CouldOptimizeLevel = 0;
    node->EstimatedKeys = -1;
    node->EstimatedCost = -1;
    if (node->TokenClass == tcUnary) {
        if (node->Code != opNot && node->Code != opNegate && node->Code != opPlusSign) return 0;
        const TExpToken* child = node->Left;
        RateFilterNode(node->Left, estimate, costRule);
        node->OptimizeLevel = child->OptimizeLevel;
        node->EstimatedKeys = child->EstimatedKeys;
        node->EstimatedCost = child->EstimatedCost;
        return node->OptimizeLevel;
    }
    if (node->TokenClass == tcBinary && (node->Code == opAnd || node->Code == opOr)) {
        TExpToken* left = node->Left;
        TExpToken* right = node->Right;
        RateFilterNode(left, estimate, costRule);
        RateFilterNode(right, estimate, costRule);
        const bool known = left->EstimatedKeys >= 0 && right->EstimatedKeys >= 0;
        if (known) {
            node->EstimatedKeys = node->Code == opAnd ? std::min(left->EstimatedKeys, right->EstimatedKeys)
                                                      : std::max(left->EstimatedKeys, right->EstimatedKeys);
        }
        if (left->EstimatedCost >= 0 && right->EstimatedCost >= 0) {
            node->EstimatedCost = left->EstimatedCost + right->EstimatedCost;
        }
        if (costRule) {
            // A rejected side beside a fully answered one is answered through its index after all.
            for (auto [side, other] : {std::pair{left, right}, std::pair{right, left}}) {
                if (side->CouldOptimize != 0 && side->OptimizeLevel == 0 && other->OptimizeLevel == 2) {
                    side->OptimizeLevel = 2;
                    side->CouldOptimize = 0;
                }
            }
        }
        const uint8_t l = left->OptimizeLevel;
        const uint8_t r = right->OptimizeLevel;
        if (node->Code == opOr) {
            node->OptimizeLevel = l == 2 && r == 2 ? 2 : 0;
        } else if (l == 2 && r == 2) {
            node->OptimizeLevel = 2;
        } else if (l > 0 || r > 0) {
            node->OptimizeLevel = 1;
            if (r > l) std::swap(node->Left, node->Right);
        }
        return node->OptimizeLevel;
    }
    std::string_view searchText;
    uint16_t textField = 0;
    if (AnalyseTextSearchNode(node, searchText, textField)) {
        if (IsTextIndexField(textField) && TextSearchByIndex(searchText)) node->OptimizeLevel = 2;
        return node->OptimizeLevel;
    }
    TIndexedNode shape;
    if (!AnalyseIndexedNode(node, LanguageId, shape)) return 0;
    const int indexNo = SelectIndexForColumn(shape.FieldNo, shape.WantedCase);
    if (indexNo < 0) return 0;
    node->OptimizeLevel = 2;
    if (!estimate) return 2;
    const int32_t keys = EstimateNodeKeys(node, indexNo);
    if (keys < 0) return 2;
    TIndexDescImage desc{};
    GetIndexDesc(static_cast<uint8_t>(indexNo), desc.data());
    node->EstimatedKeys = keys;
    node->EstimatedCost = static_cast<int32_t>(
        std::min<int64_t>(int64_t{keys} * IndexDescKeyLength(desc.data()), INT32_MAX));
    if (costRule && keys > static_cast<int32_t>(std::trunc(0.9 * GetTableRecordCount()))) {
        node->OptimizeLevel = 0;
        node->CouldOptimize = 1;
        node->CouldOptimizeLevel = 2;
    }
    return node->OptimizeLevel;
}

uint8_t TDataCursor::OptimizeFilterNode(TExpToken* node, bool estimate, bool costRule) {
    assert(node != nullptr && SharedTable != nullptr);
    // Counting keys may find the table changed: the read lock it then takes is let go again,
    // unless the caller held it.
    const bool held = SharedTable->HoldsReadLock();
    try {
        const uint8_t level = Restarting([&] { return RateFilterNode(node, estimate, costRule); });
        if (!held) EndRead();
        return level;
    } catch (...) {
        if (!held) {
            try {
                EndRead();
            } catch (...) {
            }
        }
        throw;
    }
}

// ---- Bitmaps ---------------------------------------------------------------------------------------------

void TDataCursor::StartFilterBitmap(TFilter& filter) {
    filter.Bitmap->Assign(*LiveBitmap);
    if (RangeActive) filter.Bitmap->AndWith(*RangeBitmap);
    if (filter.OptimizeLevel == 2 || !filter.WithinEarlierFilters) return;
    for (const std::unique_ptr<TFilter>& earlier : FilterList) {
        if (earlier.get() == &filter) break;
        if (earlier->Active) filter.Bitmap->AndWith(*earlier->Bitmap);
    }
}

void TDataCursor::BuildFilterBitmap(TFilter& filter) {
    if (BuildingBitmaps || RangeCounting || !filter.Active) return;
    if (NavigationBitmap->RecordCount() == 0) {
        BuildAllFilterBitmaps();
        return;
    }
    const TRaisedFlag building(BuildingBitmaps);
    Restarting([&] {
        if (!SizeViewBitmaps()) {
            filter.Bitmap->SetRecordCount(0);
            return;
        }
        BuildRangeBitmap();
        BuildLiveBitmap(*LiveBitmap);
        StartFilterBitmap(filter);
        filter.BuildBitmap();
    });
}

}  // namespace kavori

namespace kavori {

// ---- Index seeks -----------------------------------------------------------------------------------------

bool TDataCursor::SeekIndexedRecords(const TExpToken* node, std::vector<int32_t>& records, uint64_t& mark) {
    assert(Opened);
    if (IsRemote() || !IsRecordNumberOrder() || node == nullptr) return false;
    TIndexedNode shape;
    if (!AnalyseIndexedNode(node, LanguageId, shape) || !IsSeekableShape(shape)) return false;
    // The index holds no NULL key in these ranges, while the evaluator may pass a NULL field (a
    // NULL text read as the empty text): such a node is left to the filter.
    const auto nullPasses = [&] {
        const TFieldValueCallback nulls{nullptr, &ReadSeekColumnAsNull};
        const TExpTokenPtr result = EvaluateExpToken(node, nullptr, nulls, LanguageId, SortId);
        uint16_t flag = 0;
        if (result->IsNull == 0 && result->DataType == ftBoolean) std::memcpy(&flag, result->Data, sizeof flag);
        return NormalizeBool(flag) != 0;
    };
    if (NullFieldNeverPasses(*node)) {
        assert(!nullPasses());
    } else if (nullPasses()) {
        return false;
    }
    // Filled in place: a list kept from seek to seek keeps its room.
    std::vector<int32_t>& found = records;
    bool answered = false;
    WithinRead([&] {
        Restarting([&] {
            const int indexNo = SelectIndexForColumn(shape.FieldNo, shape.WantedCase);
            answered = indexNo >= 0;
            if (!answered) return;
            found.clear();
            TIndexStep restore(*this);
            SelectIndex(static_cast<uint8_t>(indexNo));
            const uint16_t length = ActiveIndexDesc.KeyLength;
            const auto walk = [&](int op, const TExpToken* value, const TExpToken* high) {
                uint8_t start[kKeyBufferSize];
                uint8_t end[kKeyBufferSize];
                if (!TFilter::MakeRange(*this, op, value, high, shape, start, end)) return;
                if (CompareKeys(start, end, length) > 0) return;
                const TDescent result =
                    SharedTable->IndexFile().WalkKeys(*this, start, [&](const uint8_t* key, int32_t recordNo) {
                        if (CompareKeys(key, end, length) > 0) return false;
                        found.push_back(recordNo);
                        return true;
                    });
                if (result == TDescent::Changed) RaiseRestart();
            };
            switch (shape.Kind) {
                case TIndexedNode::ikCompare:
                    walk(shape.Code, shape.Values[0], nullptr);
                    break;
                case TIndexedNode::ikPartial:
                    walk(opEqual, shape.Values[0], nullptr);
                    break;
                case TIndexedNode::ikIn:
                    for (const TExpToken* value : shape.Values) walk(opEqual, value, nullptr);
                    break;
                case TIndexedNode::ikBetween:
                    walk(kBetweenRange, shape.Values[0], shape.Values[1]);
                    break;
                case TIndexedNode::ikNone:
                    assert(false);
                    break;
            }
            mark = SharedTable->GetChangeMark();
        });
    });
    if (!answered) return false;
    PutInRecordOrder(found);
    return true;
}

uint16_t TDataCursor::GetRecordAt(int32_t recordNo, int32_t nextRecordNo, uint8_t* record, uint64_t mark,
                                  bool& changed) {
    assert(!IsRemote() && IsRecordNumberOrder());
    return WithinRead([&]() -> uint16_t {
        changed = SharedTable->GetChangeMark() != mark;
        if (!NavigationBitmap->IsSet(recordNo)) return KAVORI_KEYORRECDELETED;
        // The logical number follows from the last record read when the seek moves forward.
        const bool forward = CurrentKeyNumber > 0 && CurrentRecordNo >= 1 && CurrentRecordNo < recordNo &&
                             NavigationBitmap->IsSet(CurrentRecordNo) && !AtBeginning && !AtEnd;
        CurrentKeyNumber = forward ? CurrentKeyNumber + NavigationBitmap->CountBetween(CurrentRecordNo + 1, recordNo) + 1
                                   : NavigationBitmap->CountBefore(recordNo) + 1;
        CurrentRecordNo = recordNo;
        AtBeginning = false;
        AtEnd = false;
        const bool readAhead =
            nextRecordNo > recordNo && nextRecordNo - recordNo < SharedTable->DataFile().GetReadAheadCount();
        LoadCurrentRecord(readAhead ? 1 : 0);
        if (GetRecordNumber() != recordNo) return KAVORI_KEYORRECDELETED;
        if (record != nullptr) CopyCurrentRecord(record);
        return 0;
    });
}

}  // namespace kavori
