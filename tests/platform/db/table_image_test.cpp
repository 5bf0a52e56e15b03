#include "platform/db/table_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/db_error.h"
#include "platform/db/recordset.h"
#include "platform/db/sqlite_backend.h"
#include "support/test_databases.h"

namespace landstat::db {
namespace {

// A table made in memory and copied whole into a file holds each value as
// a RowWriter of the same table stores it, type and bits, in the same
// order; a text too long for its column is refused in the writer's words.
TEST(TableImageTest, CopiedWholeHoldsWhatARowWriterStores) {
  const auto create = [](const std::string& table) {
    return "create table " + table + " (d double default 0.00, t varchar(4))";
  };
  const std::vector<std::vector<Value>> rows = {
      {Value(0.0), Value("a")},        {Value(-0.0), Value()},  {Value(12.5), Value("四个汉字")},
      {Value(1e300), Value("a\tb\\")}, {Value(3.0), Value("")}, {Value(0.1), Value("abcd")},
  };
  testing::TempDir dir;
  CreateSqliteFile(dir.File("target.sqlite"));
  Connection target(dir.File("target.sqlite"));
  target.Execute(create("written") + "; " + create("copied"));
  RowWriter writer(target, "written", {"d", "t"});
  TableImage image("copied", create("copied"));
  for (const std::vector<Value>& row : rows) {
    writer.Add(row);
    image.SetReal(0, row[0].AsDouble());
    if (row[1].IsNull()) {
      image.SetNull(1);
    } else {
      image.SetText(1, row[1].TextView());
    }
    image.AddRow();
  }
  writer.Close();
  // The seventh row's text has five characters.
  std::string refused;
  try {
    writer.Add({Value(1.0), Value("五个汉字多")});
  } catch (const DbError& error) {
    refused = error.what();
  }
  EXPECT_NE(refused.find("new row 7 of table"), std::string::npos) << refused;
  try {
    image.SetText(1, "五个汉字多");
    ADD_FAILURE() << "a text too long for its column was taken";
  } catch (const DbError& error) {
    EXPECT_EQ(std::string(error.what()), refused.replace(refused.find("written"), 7, "copied"));
  }
  image.Seal();
  target.Execute("ATTACH DATABASE ':memory:' AS image");
  LoadImage(target, "image", image);
  target.Execute("insert into main.copied select * from image.copied");
  const auto stored = [&](const std::string& table) {
    return testing::Texts(target,
                          "select rowid || typeof(d) || quote(d) || typeof(t) || quote(t) "
                          "from " +
                              table + " order by rowid");
  };
  EXPECT_EQ(stored("copied"), stored("written"));
  EXPECT_EQ(stored("copied").size(), rows.size());
}

}  // namespace
}  // namespace landstat::db
