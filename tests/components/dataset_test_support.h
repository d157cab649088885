// The fixture of the dataset tests: tables created in the scratch folder, and a dataset whose
// cursor opens a table by name, with seams that make its searches, BLOB opens and ranges fail or
// count.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components_test_support.h"
#include "core/table_builders.h"
#include "engine/components/dataset.h"
#include "engine/storage/byte_order.h"

namespace kavori::testing {

class TTableDataSet : public TKAVORIDBDataSet {
public:
    using TKAVORIDBDataSet::TKAVORIDBDataSet;
    ~TTableDataSet() override { Close(); }

    std::string TableName;
    // Runs on the opened cursor before the dataset reads it.
    std::function<void(TDataCursor&)> PrepareCursor;

    // Seams: reads of a search that raise, BLOB opens that answer 8708, range calls counted.
    int FailingSearchReads = 0;
    int ChangedBlobOpens = 0;
    int BlobOpens = 0;
    int RangeCalls = 0;

    // Writes the field in the set-key state.
    void SetInKeyState(db::TField* field, const db::Variant& value) {
        db::TDataSetState saved = SetTempState(db::dsSetKey);
        try {
            field->SetAsVariant(value);
        } catch (...) {
            RestoreState(saved);
            throw;
        }
        RestoreState(saved);
    }
    using TKAVORIDataSet::FindRecord;
    // Adds the field definition of a descriptor as reading the cursor's fields does.
    void AddDefinition(const TFieldDescImage& desc) { AddFieldDef(desc.data(), false, LoadLE<uint16_t>(desc.data())); }

protected:
    TDataCursor* CreateCursor() override {
        TSessionLock lock(*Database()->Session());
        auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
        cursor->SetTableName(TableName);
        cursor->SetPasswordCallback(Database()->Session(), SessionPasswordCallback);
        cursor->Open();
        if (PrepareCursor) PrepareCursor(*cursor);
        return cursor.release();
    }
    uint16_t CursorNextRecord(uint8_t* record) override {
        if (FailingSearchReads > 0) {
            --FailingSearchReads;
            RaiseEngineError(KAVORI_READERR);
        }
        return TKAVORIDBDataSet::CursorNextRecord(record);
    }
    uint16_t CursorOpenBlob(uint16_t fieldNo, uint8_t* record, int64_t& size) override {
        ++BlobOpens;
        if (ChangedBlobOpens > 0) {
            --ChangedBlobOpens;
            return KAVORI_KEYORRECDELETED;
        }
        return TKAVORIDBDataSet::CursorOpenBlob(fieldNo, record, size);
    }
    void CursorSetRange(const uint8_t* startKey, int32_t startFieldCount, const uint8_t* endKey,
                        int32_t endFieldCount) override {
        ++RangeCalls;
        TKAVORIDBDataSet::CursorSetRange(startKey, startFieldCount, endKey, endFieldCount);
    }
};

class DataSetTest : public ComponentsTest {
protected:
    // Creates table `name` in the scratch folder.
    void CreateTable(const std::string& name, std::vector<TFieldDescImage> fields,
                     std::vector<TIndexDescImage> indexes) {
        TKAVORIDatabase* database = Default->OpenDatabase(Dir.Path);
        {
            TSessionLock lock(*Default);
            CreateCheckedTable(*database->Handle(), name, 0, std::move(fields), std::move(indexes));
        }
        Default->CloseDatabase(database);
    }
    // A closed dataset on table `name` of the scratch folder.
    std::unique_ptr<TTableDataSet> DataSetOn(const std::string& name, db::TComponent* owner = nullptr) {
        auto dataSet = std::make_unique<TTableDataSet>(owner);
        dataSet->SetDatabaseName(Dir.Path);
        dataSet->TableName = name;
        return dataSet;
    }
    // Appends one record through the dataset: field name and value pairs.
    static void AppendRow(TKAVORIDataSet& dataSet, const std::vector<std::pair<std::string, db::Variant>>& values) {
        dataSet.Append();
        for (const auto& [name, value] : values) dataSet.FieldByName(name)->SetAsVariant(value);
        dataSet.Post();
    }
    // Empties `target` and appends every row of `source`, each field taken by name, with
    // auto-increment suppressed so that the stored ids stay: how the selector puts a project's
    // saved rows back.
    static void ReplaceRows(TKAVORIDataSet& target, TKAVORIDataSet& source) {
        target.SetSuppressAutoInc(true);
        target.DisableControls();
        while (!target.IsEmpty()) {
            target.First();
            target.Delete();
        }
        for (source.First(); !source.Eof(); source.Next()) {
            target.Append();
            for (int i = 0; i < target.FieldCount(); ++i) {
                db::TField* field = target.Fields(i);
                db::TField* from = source.FindField(field->FieldName);
                if (from != nullptr && !from->IsNull()) field->SetAsVariant(from->AsVariant());
            }
            target.Post();
        }
        target.EnableControls();
        target.SetSuppressAutoInc(false);
    }
    // The field's values from the first record to the last.
    static std::vector<std::string> Column(TKAVORIDataSet& dataSet, const std::string& name) {
        std::vector<std::string> values;
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) values.push_back(dataSet.FieldByName(name)->AsString());
        return values;
    }
};

}  // namespace kavori::testing
