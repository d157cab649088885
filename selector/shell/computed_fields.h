// Calculated and lookup columns of the main window's tables and queries, whose other columns come
// from the Data folder: once open, the dataset's columns become persistent fields as the engine
// made them, the computed ones are added after them, and the dataset opens again on the lot.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/dataset.h"

namespace selector {

// A calculated field of `type` (the dataset's OnCalcFields fills it).
std::unique_ptr<db::TField> CalculatedField(const std::string& name, db::TFieldType type, int32_t size = 0);
// A lookup field: `resultField` of the `lookup` row whose `lookupKeyFields` equal `keyFields`.
std::unique_ptr<db::TField> LookupField(const std::string& name, int32_t size, db::TDataSet* lookup,
                                        const std::string& keyFields, const std::string& lookupKeyFields,
                                        const std::string& resultField);

// Called by the open dataset's AfterOpen: when the first of `extra` is not among its fields yet,
// its data fields are made persistent as they are, `extra` added, and the dataset reopened (its
// AfterOpen runs again, now with the fields; BeforeOpen does not, the opening is the same one);
// returns true then, and the caller's AfterOpen ends.
// False when the fields were there: the caller goes on. `made`, when given, sees the fields before
// the dataset opens on them (their display formats are set there, before any view reads a value).
bool AddComputedFields(db::TDataSet& dataSet, const std::function<std::vector<std::unique_ptr<db::TField>>()>& extra,
                       const std::function<void(db::TDataSet&)>& made = {});

// The nominal capacities of a product query (NomCooling, NomHeating) show two decimals ("0.00").
void FormatNominalCapacities(db::TDataSet& products);

}  // namespace selector
