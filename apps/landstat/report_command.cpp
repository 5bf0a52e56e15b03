// landstat report: a county's stored summary tables written as workbooks.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>

#include "command_support.h"
#include "engine/run_record.h"
#include "engine/run_workspace.h"
#include "engine/table_names.h"
#include "platform/db/connection.h"
#include "platform/host/host_settings.h"
#include "platform/host/paths.h"
#include "platform/sheet/bat_print_excel.h"
#include "report/print_stat_dlg.h"
#include "report/writer_plan.h"

namespace landstat::cli {

const char* const ReportHelp =
    "usage: landstat report --project FILE --out DIR [options]\n"
    "\n"
    "Writes stored summary tables of a county as .xlsx workbooks, one per report, copied\n"
    "from the report templates and filled with the rows of the chosen region and level.\n"
    "\n"
    "  --project FILE   the survey's project file (gives the county and the code file)\n"
    "  --db FILE        the SQLite statistics database (default: YEAR + COUNTY + .sqlite\n"
    "                   beside the project); it must exist\n"
    "  --server CONN    a PostgreSQL server instead; table names carry year and county\n"
    "  --year YYYY      the year of the statistics (default: this year)\n"
    "  --county CODE    the six-digit county code (default: the project's sCode)\n"
    "  --codes FILE     the code file (default: the one the project names)\n"
    "  --home DIR       the configuration root (default: $LANDSTAT_HOME, else the\n"
    "                   installed share folder)\n"
    "  --out DIR        the folder that receives the workbooks (required; made when missing)\n"
    "  --region CODE    the administrative code whose rows are written (default: the county)\n"
    "  --level TEXT     the output level: 市级, 县(区)级, 乡(街道)级, 村(街坊)级, 小组级;\n"
    "                   in mode 2 类别级, 管局级, 管局下属二级, 管局下属三级 (default: none,\n"
    "                   every row of the region)\n"
    "  --unit UNIT      公顷, 亩 or 平方米 (hectare, mu, square-metre; default 平方米)\n"
    "  --unpaged        the unpaged templates (default: paged)\n"
    "  --mode N         0 general reports, 1 ownership-dispute and reserve reports,\n"
    "                   2 Inner Mongolia reports (default 0)\n"
    "  --codes2 FILE    mode 2: the Inner Mongolia code file; with it the ledger is the\n"
    "                   Inner Mongolia ledger (of the tables landstat mongolia made)\n"
    "  --report NAMES   the reports, by their names in the catalogue, separated by commas\n"
    "                   (default: every report of the catalogue whose table this county's\n"
    "                   runs built and whose writer this version has; the others are\n"
    "                   listed with the run that builds their table; 图斑面积表 only\n"
    "                   for a village or village group --region)\n"
    "  --catalogue FILE the report catalogue (default: 二次详查表格目录.xml, in mode 1\n"
    "                   权属争议表格目录.xml, in qentar/_secondfun_ of the configuration)\n"
    "  --template FILE  the template workbook (default: 二次详查表格.xlsx beside the\n"
    "                   catalogue); its variants (亩), (不分页), (亩不分页) lie beside it\n"
    "  --stat-type TEXT 座落单位 (tables by location) or 权属单位 (by ownership, where\n"
    "                   built; default 座落单位)\n"
    "  --filler NAME, --checker NAME, --fill-date TEXT, --check-date TEXT\n"
    "                   the header values (dates default to today)\n"
    "  --ownership TEXT, --reserve-level TEXT, --dispute-type TEXT\n"
    "                   the filters of mode 1 (全部 when not given)\n"
    "  --base-db FILE   last year's SQLite statistics database, for the change balance\n"
    "                   sheet (default: YEAR - 1 + COUNTY + .sqlite beside --db); on a\n"
    "                   server last year's tables are read there\n"
    "  --view           open each workbook once written (xdg-open)\n"
    "\n"
    "A workbook is named YEAR + REGION + short name + _UNIT, then _LEVEL when --level is\n"
    "given and _权属单位 with --stat-type 权属单位\n"
    "(2024330102农村土地利用现状一级分类面积汇总表_亩.xlsx): a print of another year, unit,\n"
    "level or type writes beside the earlier workbooks. While a print writes into a\n"
    "folder, another print into it is refused.\n"
    "\n"
    "Prints the path of every workbook written. Exits 0 when every report that could be\n"
    "written was written, 3 when some were not (each named, with the reason; a report\n"
    "named by --report counts whatever kept it back) or when the region lies outside the\n"
    "county or the level above the region (nothing written), 1 when the database cannot\n"
    "be read, does not hold the year and county, holds no tables in the unit or its last\n"
    "statistics run of the year did not finish, or when the output folder cannot be\n"
    "written or another print writes into it (nothing written), 2 on wrong options.\n";

const OptionSpecs ReportOptions = WorkplaceOptions(
    {{"out", false},           {"region", false},       {"level", false},      {"unit", false},
     {"unpaged", true},        {"mode", false},         {"codes2", false},     {"report", false},
     {"catalogue", false},     {"template", false},     {"stat-type", false},  {"filler", false},
     {"checker", false},       {"fill-date", false},    {"check-date", false}, {"ownership", false},
     {"reserve-level", false}, {"dispute-type", false}, {"base-db", false},    {"view", true}});

namespace {

namespace fs = std::filesystem;

// Builds the default fill and check dates for the workbook headers in year年month月day日 form.
// tm_year counts from 1900 and tm_mon from 0, so both are shifted, and month and day are not
// zero-padded.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  return std::to_string(local->tm_year + 1900) + "年" + std::to_string(local->tm_mon + 1) + "月" +
         std::to_string(local->tm_mday) + "日";
}

// Splits the --report value at commas and drops empty pieces, without trimming spaces. For
// example, "a,,b" gives {"a", "b"}, a trailing comma adds nothing, and an empty text gives no
// names, which WriteReports rejects with exit 2.
std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // Each round takes the piece from `start` up to the next comma. The last piece runs to npos, so
  // substr takes the rest of the text and the loop breaks.
  for (std::size_t comma = text.find(','); start <= text.size(); comma = text.find(',', start)) {
    const std::string name = text.substr(start, comma - start);
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// Shows a workbook with the desktop's opener; a failure to start it is said.
void OpenWithDesktop(const std::string& path) {
  // posix_spawnp takes a non-const argv, hence the cast. The path is passed as one argument, so no
  // shell splits it.
  const char* argv[] = {"xdg-open", path.c_str(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
      0) {
    std::cerr << "landstat report: cannot start xdg-open for " << path << "\n";
    return;
  }
  int status = 0;
  // Waiting reaps the child so it does not stay behind as a zombie. It also makes each --view
  // opener run one after the other.
  waitpid(child, &status, 0);
}

// Accepts the English unit words as aliases and treats a missing --unit as square metres. Any
// other text goes to UnitOfText, and a kNoUnit result is rejected by SettingsOf.
short UnitOfOption(const std::string& text) {
  if (text.empty() || text == "square-metre") return kSquareMetre;
  if (text == "hectare") return kHectare;
  if (text == "mu") return kMu;
  return UnitOfText(text);
}

// The settings of the writers from the options; `error` names a wrong one.
bool SettingsOf(const Options& options, const Workplace& place, report::ReportSettings& settings,
                short& unit, std::string& error) {
  // The mode is checked as text, so "00" or " 1" are refused. The single accepted digit is then
  // turned into 0, 1 or 2 by subtracting '0'.
  const std::string mode = options.Get("mode", "0");
  if (mode != "0" && mode != "1" && mode != "2") {
    error = "--mode must be 0, 1 or 2";
    return false;
  }
  settings.mode = mode[0] - '0';
  // --codes2 is refused outside mode 2 and when the path is not a regular file. Only its existence
  // is recorded, not the path.
  if (options.Has("codes2")) {
    // The host's second code table: the writers of mode 2 only ask whether
    // there is one.
    if (settings.mode != 2) {
      error = "--codes2 is for the Inner Mongolia reports (--mode 2)";
      return false;
    }
    if (!fs::is_regular_file(options.Get("codes2"))) {
      error = "--codes2 " + options.Get("codes2") + " is no file";
      return false;
    }
    settings.second_code_table = true;
  }
  unit = UnitOfOption(options.Get("unit"));
  if (unit == kNoUnit) {
    error = "--unit must be 公顷, 亩 or 平方米 (hectare, mu, square-metre)";
    return false;
  }
  settings.statistics_type = options.Get("stat-type", report::kByLocation);
  if (settings.statistics_type != report::kByLocation &&
      settings.statistics_type != report::kByOwnership) {
    error = "--stat-type must be 座落单位 or 权属单位";
    return false;
  }
  // The default catalogue depends on the mode. Mode 1 gets the ownership-dispute catalogue, and
  // modes 0 and 2 share the general one. The template default in WriteReports is later taken
  // beside whichever catalogue is used.
  const std::string config = host::ConfigDir();
  settings.catalogue_path = options.Get(
      "catalogue",
      (fs::path(config) / (settings.mode == 1 ? "权属争议表格目录.xml" : "二次详查表格目录.xml"))
          .string());
  settings.paged = !options.Has("unpaged");
  settings.view = options.Has("view");
  settings.output_level = options.Get("level");
  // A level is checked only when given, against the list for the chosen mode. The error message
  // lists every accepted level. Without --level, output_level stays empty and every row of the
  // region is written.
  if (options.Has("level")) {
    const std::vector<std::string>& levels = report::OutputLevels(settings.mode);
    if (std::find(levels.begin(), levels.end(), settings.output_level) == levels.end()) {
      error = "--level " + settings.output_level + " is not one of";
      for (const std::string& level : levels) error += " " + level;
      return false;
    }
  }
  // The order here is the order the writers receive the header values: year, level, unit text,
  // filler, fill date, checker, check date.
  settings.header_values = {place.year,
                            settings.output_level,
                            UnitText(unit),
                            options.Get("filler"),
                            options.Get("fill-date", Today()),
                            options.Get("checker"),
                            options.Get("check-date", Today())};
  // The three mode-1 filters default to 全部; they are set in every mode.
  settings.ownership_filter = options.Get("ownership", "全部");
  settings.reserve_level_filter = options.Get("reserve-level", "全部");
  settings.dispute_type_filter = options.Get("dispute-type", "全部");
  // A raw pointer into the workplace's code table. The Workplace must outlive the dialog, which
  // holds for WriteReports, where both live until it returns.
  settings.codes = place.codes.get();
  settings.base_year_database = options.Get("base-db");
  std::vector<gis::CODESTRUCT> entries;
  // Reads every code entry. Administrative codes fill the code-to-name map, where a later entry
  // with the same code overwrites an earlier one. Land-class codes are appended in the order the
  // table gives them.
  place.codes->GetCode(nullptr, &entries, 0, "");
  for (const gis::CODESTRUCT& entry : entries) {
    if (entry.type.find("行政代码") != std::string::npos) {
      settings.code_names[entry.code] = entry.name;
    } else if (entry.type.find("地类代码") != std::string::npos) {
      settings.class_codes.push_back(entry.code);
    }
  }
  return true;
}

// Why the rows a region and output level select are none of the county's:
// a region that neither holds the county nor lies in it, or a level above the region (whose codes
// are shorter than the region's). Empty when they may select rows.
std::string EmptySelection(const std::string& county, const std::string& region,
                           const report::ReportSettings& settings) {
  // rfind(x, 0) == 0 is a prefix test. With county 330102, the region 330102001 (inside) and 33
  // (holding the county) both pass, while 330103 fails both tests and is refused.
  if (region.rfind(county, 0) != 0 && county.rfind(region, 0) != 0) {
    return "--region " + region + " is not inside the county " + county;
  }
  // Code lengths per level. 小组级 and the mode-2 levels are absent, so they never make a selection
  // empty here.
  static const std::map<std::string, std::size_t> kLevelLengths = {
      {"市级", 4}, {"县(区)级", 6}, {"乡(街道)级", 9}, {"村(街坊)级", 12}};
  const auto level = kLevelLengths.find(settings.output_level);
  // A level whose codes are shorter than the region's lies above it. For example, region 330102001
  // (9 digits) with 县(区)级 (6) is refused, while 村(街坊)级 (12) passes.
  if (settings.mode != 2 && level != kLevelLengths.end() && level->second < region.size()) {
    return "--level " + settings.output_level + " is above the region " + region;
  }
  return "";
}

// Lists reports that were left out, with their reasons, under a count line; it prints nothing for
// an empty list.
void PrintLeftOut(const std::vector<report::LeftOutReport>& reports, const char* what) {
  if (reports.empty()) return;
  std::cout << reports.size() << " reports " << what << ":\n";
  for (const report::LeftOutReport& report : reports) {
    std::cout << "  " << report.name << " (" << report.reason << ")\n";
  }
}

// A balance sheet named with --report goes to its writer even when its
// years are not both there: the writer refuses it in its own words, naming
// the file, table or layer it lacks. The order of `names` is kept.
void HandNamedBalanceSheets(const report::CPrintStatDlg& dialog,
                            const std::vector<std::string>& names,
                            report::ReportSelection& selection) {
  // A report counts as a balance sheet when its route's writer is PrintBalanceSheet. A report with
  // no writer never counts.
  const auto balance_sheet = [&](const report::LeftOutReport& report) {
    const char* writer = dialog.RouteOf(report.name).writer;
    return writer != nullptr && std::string_view(writer) == "PrintBalanceSheet";
  };
  std::vector<report::LeftOutReport>& not_built = selection.not_built;
  // Without an unbuilt balance sheet the selection is left exactly as SelectReports made it.
  if (std::none_of(not_built.begin(), not_built.end(), balance_sheet)) return;
  std::vector<std::string> writable;
  // Rebuilds the writable list in command-line order. It keeps names that were already writable
  // and adds named balance sheets from not_built. A name given twice appears twice.
  for (const std::string& name : names) {
    const bool handed = std::any_of(not_built.begin(), not_built.end(), [&](const auto& report) {
      return report.name == name && balance_sheet(report);
    });
    const auto& before = selection.writable;
    if (handed || std::find(before.begin(), before.end(), name) != before.end()) {
      writable.push_back(name);
    }
  }
  // Every balance sheet leaves not_built, so none is counted again as a failure after its writer
  // has refused it.
  std::erase_if(not_built, balance_sheet);
  selection.writable = std::move(writable);
}

// Checks the hold, options, database state and region in that order, each failure returning before
// any workbook is written. It then writes the selected reports and prints paths, counts and
// left-out lists. Its return is the exit code described in the help text.
int WriteReports(const Options& options, Workplace& place) {
  // While a job runs on the year and county its tables are being replaced;
  // none may start until the reports are written.
  const JobReadHold hold(place.connection, place.year, place.county);
  // The hold is a shared lock on the job lock file, or the server's shared job lock. It lasts
  // until WriteReports returns, so a job is kept off while the workbooks are filled.
  if (!hold.RunningJob().empty()) {
    std::cerr << "landstat report: a job is running on " << hold.RunningJob()
              << "; report when it has ended\n";
    return 1;
  }
  report::CPrintStatDlg dialog;
  short unit = kSquareMetre;
  std::string error;
  // The options are written straight into the dialog's own settings. A wrong option exits 2 before
  // the database is read.
  if (!SettingsOf(options, place, dialog.Settings(), unit, error)) {
    std::cerr << "landstat report: " << error << "\n";
    return 2;
  }
  const report::ReportSettings& settings = dialog.Settings();
  const std::string region = options.Get("region", place.county);
  if (region.empty() || region.find_first_not_of("0123456789") != std::string::npos) {
    std::cerr << "landstat report: --region must be an administrative code of digits\n";
    return 2;
  }
  // Without --report, every name in the catalogue is asked for. On a catalogue that cannot be
  // read, ReportCatalogNames fills `error`, which the empty-list message then shows.
  const std::vector<std::string> names =
      options.Has("report") ? SplitNames(options.Get("report"))
                            : report::ReportCatalogNames(settings.catalogue_path, error);
  if (names.empty()) {
    std::cerr << "landstat report: " << (error.empty() ? "--report names no report" : error)
              << "\n";
    return 2;
  }
  report::ReportSelection selection;
  {
    // Tables of a run that did not finish cannot be trusted.
    db::Connection database(place.connection);
    // Only an unfinished last run refuses the print. No run record at all passes on to the next
    // checks.
    if (auto last = LastRunRecord(database, place.year, place.county); last && !last->Finished()) {
      std::cerr << "landstat report: the last statistics run of " << place.year << " for "
                << place.county << " did not finish; run it again first\n";
      return 1;
    }
    if (const std::string held = HeldStatisticsProblem(database, place.year, place.county);
        !held.empty()) {
      std::cerr << "landstat report: " << held << "\n";
      return 1;
    }
    // The first argument is 1 on a server, where table names carry year and county, and 0 for a
    // file.
    const TableNames table_names(place.server ? 1 : 0, place.year, place.county);
    // Reports whose table this county's runs did not build, or whose writer
    // this version lacks, are listed apart; asked for by name, they fail.
    selection = dialog.SelectReports(database, table_names, unit, names);
    // Balance sheets are handed to their writer only when reports were named.
    if (options.Has("report")) HandNamedBalanceSheets(dialog, names, selection);
  }
  // A database holding no tables in the chosen unit writes nothing and exits 1, before the region
  // is checked.
  if (!selection.unit_not_held.empty()) {
    std::cerr << "landstat report: " << selection.unit_not_held << "; no workbook written\n";
    return 1;
  }
  if (const std::string empty = EmptySelection(place.county, region, settings); !empty.empty()) {
    std::cerr << "landstat report: " << empty << "; no workbook written\n";
    return 3;
  }
  const std::string folder = options.Get("out");
  const std::string template_path = options.Get(
      "template", (fs::path(settings.catalogue_path).parent_path() / "二次详查表格.xlsx").string());
  // Reports named on the command line were asked for: what keeps one back
  // is a failure, said in the same words.
  const bool named = options.Has("report");
  // The parcel area table is a village's or a village group's: a larger
  // region leaves it out unless it is named.
  std::vector<report::LeftOutReport> village_only;
  // Regions shorter than 12 digits lie above village level, following the lengths in
  // EmptySelection. There the parcel area table is moved to village_only unless it was named.
  // erase returns the next element, so the iterator is not advanced twice.
  if (!named && region.size() < 12) {
    auto& writable = selection.writable;
    for (auto it = writable.begin(); it != writable.end();) {
      const char* writer = dialog.RouteOf(*it).writer;
      if (writer != nullptr && std::string_view(writer) == "PrintParcelAreaTable") {
        village_only.push_back({*it, "--region " + region + " is no village or village group"});
        it = writable.erase(it);
      } else {
        ++it;
      }
    }
  }
  HostOutput output(options);
  // The opener is installed only with --view, so without it the sheet code opens nothing.
  if (settings.view) sheet::SetFileOpener(OpenWithDesktop);
  // A name without a writer in this mode is reported here but still passed on to
  // DispatchReportTables.
  for (const std::string& name : selection.writable) {
    if (dialog.RouteOf(name).writer == nullptr) {
      std::cerr << "landstat report: no report for " << name << " in mode " << settings.mode
                << "\n";
    }
  }
  // No workbook dispatched and no refusal means the database or folder stopped the whole print.
  // Its message has already been given, so the exit is 1.
  if (dialog.DispatchReportTables(folder, place.connection, &selection.writable, template_path,
                                  region, unit, place.server ? 1 : 0, place.year,
                                  place.county) == 0 &&
      dialog.Failures() == 0) {
    return 1;  // nothing was written: the database or the folder said why
  }
  for (const report::ReportOutcome& outcome : dialog.Outcomes()) {
    if (outcome.Written()) std::cout << outcome.path << "\n";
  }
  const long refused = dialog.Failures();
  // Unbuilt or unavailable reports count as failures only when named. Otherwise they go into
  // left_out as notices, and the exit stays 0 for them.
  const long failures =
      refused +
      (named ? static_cast<long>(selection.not_built.size() + selection.unavailable.size()) : 0);
  // Reports not asked for by name and not written are notices, counted
  // apart from the failures.
  const std::size_t left_out =
      named ? 0 : selection.not_built.size() + selection.unavailable.size() + village_only.size();
  // Outcomes include refused reports. For example, 5 outcomes with 1 refusal print "4 workbooks
  // written".
  std::cout << dialog.Outcomes().size() - static_cast<std::size_t>(refused)
            << " workbooks written in " << folder;
  if (left_out > 0) std::cout << ", " << left_out << " reports left out (listed below)";
  // Each report not written was named with its reason on stderr as it came.
  if (failures > 0) std::cout << ", " << failures << " reports not written (reasons above)";
  std::cout << "\n";
  if (named) {
    for (const report::LeftOutReport& report : selection.not_built) {
      std::cout << "  report " << report.name << ": not built by this county's runs ("
                << report.reason << ")\n";
    }
    for (const report::LeftOutReport& report : selection.unavailable) {
      std::cout << "  report " << report.name << ": " << report.reason << "\n";
    }
  } else {
    PrintLeftOut(selection.not_built, "not built by this county's runs");
    PrintLeftOut(selection.unavailable, "not available in this version");
    PrintLeftOut(village_only, "written for a village or village group only");
  }
  return failures > 0 ? 3 : 0;
}

}  // namespace

// Entry point of landstat report. --out is checked before the workplace is resolved, so a missing
// output folder exits 2 without opening the project or database.
int Report(const Options& options) {
  if (!options.Has("out")) {
    std::cerr << "landstat report: --out is required (see landstat report --help)\n";
    return 2;
  }
  return GuardCommand("report", [&] {
    Workplace place;
    std::string error;
    // A workplace that cannot be resolved (project, database, year or county) counts as a wrong
    // option, so the exit is 2.
    if (!ResolveWorkplace(options, false, place, error)) {
      std::cerr << "landstat report: " << error << "\n";
      return 2;
    }
    return WriteReports(options, place);
  });
}

}  // namespace landstat::cli
