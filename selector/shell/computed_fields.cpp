/*
 * Builds computed fields and fits them into a dataset that is already open. AddComputedFields
 * notes the name, type and size of each present column, closes the dataset, recreates those
 * columns, appends the extra ones and opens it again. That opening re-enters the caller's
 * AfterOpen, where finding the first extra field ends the recursion.
 */
#include "selector/shell/computed_fields.h"

#include <cassert>
#include <tuple>
#include <utility>

namespace selector {

std::unique_ptr<db::TField> CalculatedField(const std::string& name, db::TFieldType type, int32_t size) {
    std::unique_ptr<db::TField> field = db::CreateField(type, size);
    field->FieldName = name;
    field->FieldKind = db::fkCalculated;
    return field;
}

std::unique_ptr<db::TField> LookupField(const std::string& name, int32_t size, db::TDataSet* lookup,
                                        const std::string& keyFields, const std::string& lookupKeyFields,
                                        const std::string& resultField) {
    std::unique_ptr<db::TField> field = db::CreateField(db::ftString, size);
    field->FieldName = name;
    field->FieldKind = db::fkLookup;
    field->SetLookupDataSet(lookup);
    field->SetKeyFields(keyFields);
    field->SetLookupKeyFields(lookupKeyFields);
    field->SetLookupResultField(resultField);
    return field;
}

bool AddComputedFields(db::TDataSet& dataSet, const std::function<std::vector<std::unique_ptr<db::TField>>()>& extra,
                       const std::function<void(db::TDataSet&)>& made) {
    // Runs on each call, even one that returns false; the unused fields are then freed with the
    // vector. The first field serves as the marker, so the list must not be empty.
    std::vector<std::unique_ptr<db::TField>> fields = extra();
    assert(!fields.empty());
    if (dataSet.FindField(fields.front()->FieldName) != nullptr) return false;
    // Held by value, because the field objects don't survive the Close below.
    std::vector<std::tuple<std::string, db::TFieldType, int32_t>> data;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        const db::TField* field = dataSet.Fields(i);
        data.emplace_back(field->FieldName, field->DataType, field->Size);
    }
    // Closed, the engine's own fields are gone; the persistent ones take their place.
    dataSet.Close();
    for (const auto& [name, type, size] : data) {
        std::unique_ptr<db::TField> field = db::CreateField(type, size);
        field->FieldName = name;
        dataSet.AddField(std::move(field));
    }
    for (std::unique_ptr<db::TField>& field : fields) dataSet.AddField(std::move(field));
    if (made) made(dataSet);
    // The same opening again: what BeforeOpen prepared for it (a query's text) stands.
    struct TBeforeOpenHeld {
        // The destructor puts the handler back even if Open throws, so later openings still run
        // it.
        db::TDataSet& DataSet;
        db::TDataSetNotifyEvent Handler;
        ~TBeforeOpenHeld() { DataSet.BeforeOpen = std::move(Handler); }
    } held{dataSet, std::exchange(dataSet.BeforeOpen, nullptr)};
    dataSet.Open();
    return true;
}

void FormatNominalCapacities(db::TDataSet& products) {
    for (const char* name : {"NomCooling", "NomHeating"}) {
        // A column that is missing or isn't a float field casts to null and is skipped.
        if (auto* field = dynamic_cast<db::TFloatField*>(products.FindField(name))) field->DisplayFormat = "0.00";
    }
}

}  // namespace selector
