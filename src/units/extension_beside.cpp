#include "units/extension_beside.h"

#include <chrono>
#include <exception>
#include <utility>

#include "engine/run_schema.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_dialect.h"
#include "units/extension_copy.h"

namespace landstat::units {
namespace {

// Makes the schema and, in one transaction on a connection of its own, the
// extension table in it, filled from the copy (so that the server may make
// the table from the copy's rows in one statement) and kept from the
// server's vacuum while it waits. Raises DbError.
void Copy(std::unique_ptr<db::BesideSchema>& schema, const std::string& connection,
          const std::string& year, const std::string& county, const std::string& extension,
          const std::string& base, const std::string& copy) {
  db::Connection copier(connection);
  const std::string target = copier.Scalar("select current_schema()").AsText();
  schema = std::make_unique<db::BesideSchema>(
      connection, target, RunSchema::NameOf(target, year + "_convert_beside", county));
  const std::string made = schema->Qualified(extension);
  copier.BeginTrans();
  copier.Execute(db::SqlDialect::For(db::DbKind::kServer).CopyStructure(made, base));
  CopyExtensionRows(copier, made, copy);
  schema->KeepFromVacuum(copier, extension);
  copier.CommitTrans();
}

}  // namespace

ExtensionBeside::ExtensionBeside(std::unique_ptr<db::BesideSchema>& schema, std::string connection,
                                 std::string year, std::string county, std::string extension,
                                 std::string base, std::string copy)
    : schema_(schema), extension_(std::move(extension)) {
  // Where no thread can be started, the copy is made when it is moved in
  // (deferred), still on a connection of its own.
  copying_ = std::async(
      std::launch::async | std::launch::deferred,
      [&schema, connection = std::move(connection), year = std::move(year),
       county = std::move(county), extension = extension_, base = std::move(base),
       copy = std::move(copy)] { Copy(schema, connection, year, county, extension, base, copy); });
}

ExtensionBeside::~ExtensionBeside() {
  // A copy never begun (deferred) is not made now.
  if (!copying_.valid() ||
      copying_.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
    return;
  }
  try {
    copying_.get();
  } catch (const std::exception&) {
    // Never moved in: the copy, or what is left of it, goes with its schema.
  }
}

void ExtensionBeside::MoveIn(db::Connection& run) {
  copying_.get();
  schema_->MoveInto(run, extension_);
}

}  // namespace landstat::units
