/*
 * A modal dialog that collects what a print of the statistics report workbooks needs (region,
 * output level, year, area unit, header fields and the mode's filters), finds the database to
 * read, keeps jobs off that year and county, sorts the checked reports and has the writers
 * dispatch them. The constructor builds and numbers the controls. DoModal runs OnInitDialog, which
 * fills them from the fields the entry functions set (mode, project, paths, code tables). OnPrint
 * then runs PrintConnection, FillSettings, HoldAgainstJobs, the held-statistics check,
 * SortReports, the dispatch and ReportPrinted in that order. The steps share last_run_,
 * file_years_ and the county code. The three entry functions differ only in the mode (0, 1 or 2)
 * and in whether a second code table is passed.
 */
#include "ui/print_stat_dialog.h"

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "engine/run_record.h"
#include "engine/run_workspace.h"
#include "engine/stat_config.h"
#include "engine/table_names.h"
#include "engine/text_helpers.h"
#include "operator/annual_summary.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/gis/gis_error.h"
#include "platform/host/host_settings.h"
#include "platform/host/ini_file.h"
#include "platform/host/input_checks.h"
#include "platform/host/notifier.h"
#include "report/report_skeleton.h"
#include "ui/county_code_dialog.h"

namespace landstat {
namespace {

namespace fs = std::filesystem;

// Control numbers of the dialog.
enum : int {
  // FillSettings reads the header values by walking the numbers from kYear to kCheckDate, so these
  // seven numbers must stay consecutive and in this order. They give year, level, unit, filler,
  // fill date, checker and check date, matched to the header keys by position.
  kYear = 800,
  kLevel = 801,
  kUnit = 802,
  kFiller = 803,
  kFillDate = 804,
  kChecker = 805,
  kCheckDate = 806,
  kOwnership = 807,
  kReserveLevel = 808,
  kDisputeType = 809,
  kCheckAll = 4,
  kInvert = 5,
  kClose = 2,
  kReportList = 5004,
  kView = 17005,
  kClear = 17006,
  kPaged = 17007,
  kOwnershipLabel = 17033,
  kReserveLabel = 17034,
  kDisputeLabel = 17036,
  kCheckerLabel = 17037,
  kFillDateLabel = 17038,
  kCheckDateLabel = 17039,
  kStatType = 17041,
  kMongolLabel = 17053,
  kPrint = 17057,
  kRegionName = 17058,
  kChoose = 17059,
};

// The date edits show this format, year, month and day with no leading zeros. FillSettings reads
// their text as it is shown, so the reports' header dates take the same form.
constexpr const char* kDateFormat = "yyyy年M月d日";
constexpr const char* kStatExtension = ".sqlite";
// Indexed by mode. ModeCaption sends any mode other than 1 or 2 to the first caption.
constexpr const char* kModeCaptions[] = {"二次调查数据汇总表格", "权属争议与后备资源表格",
                                         "蒙古专有权属表格"};

// The literals of this file are UTF-8 bytes, so they are converted with fromUtf8 and not taken as
// Latin-1.
QString Q(const char* text) {
  return QString::fromUtf8(text);
}

}  // namespace

// The controls start empty and carry the first mode's title. OnInitDialog, which DoModal runs
// before each showing, gives them the mode's title, visibility and data.
CPrintStatDlg::CPrintStatDlg(QWidget* parent) : qt::ModalDialog(kResourceId, parent) {
  setWindowTitle(Q(ModeCaption(0)));
  auto* grid = new QGridLayout();
  int row = 0;
  // A labelled control in the grid; the label gets its own number when it
  // is shown or hidden by mode.
  auto add_row = [&](const char* label, QWidget* widget, int id, int label_id, int column) {
    auto* text = new QLabel(Q(label), this);
    if (label_id != 0) AddControl(text, label_id);
    AddControl(widget, id);
    // Each logical column takes two grid columns: the label at column*2 and the control at
    // column*2+1. `row` is captured by reference, so the caller's ++row moves later calls to the
    // next line.
    grid->addWidget(text, row, column * 2);
    grid->addWidget(widget, row, column * 2 + 1);
  };
  auto combo = [this](std::initializer_list<const char*> items) {
    auto* box = new QComboBox(this);
    // Editable, but typed text is never added as an item. currentText still returns what was
    // typed, and that is what FillSettings and OnPrint read.
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    for (const char* item : items) box->addItem(Q(item));
    return box;
  };
  auto date = [this] {
    auto* picker = new QDateEdit(QDate::currentDate(), this);
    picker->setDisplayFormat(Q(kDateFormat));
    return picker;
  };

  // This button is made outside the kButtons loop so that it sits beside the region name. The loop
  // only connects it.
  auto* choose = new QPushButton(Q("选择(S)"), this);
  AddControl(choose, kChoose);
  region_edit_ = new QLineEdit(this);
  region_edit_->setReadOnly(true);
  AddControl(region_edit_, kRegionName);
  grid->addWidget(choose, row, 0);
  grid->addWidget(region_edit_, row, 1, 1, 3);
  ++row;
  // The level and year combos start with no items. SelectLevels (after a region is chosen) and
  // LoadYears fill them.
  add_row("出表级别:", combo({}), kLevel, 0, 0);
  add_row("汇总年度:", combo({}), kYear, 0, 1);
  ++row;
  add_row("面积单位:", combo({}), kUnit, 0, 0);
  add_row("统计类型", combo({}), kStatType, 0, 1);
  // It lands in the same grid cell as the statistics type combo (row of the unit, grid column 3).
  // OnInitDialog shows it only in mode 2, where the combo is hidden.
  auto* mongol = new QLabel(Q("蒙古专有权属"), this);
  AddControl(mongol, kMongolLabel);
  grid->addWidget(mongol, row, 3);
  ++row;
  add_row("填 表 人:", new QLineEdit(this), kFiller, 0, 0);
  // In mode 1 the checker and the two dates are hidden and the ownership, reserve level and
  // dispute type filters are shown in their cells. In the other modes it is the reverse.
  add_row("检 查 人：", new QLineEdit(this), kChecker, kCheckerLabel, 1);
  add_row("权属性质：", combo({"全部", "国有", "集体"}), kOwnership, kOwnershipLabel, 1);
  ++row;
  add_row("填表日期：", date(), kFillDate, kFillDateLabel, 0);
  add_row("后备级别：", combo({"全部", "国家级", "省级"}), kReserveLevel, kReserveLabel, 0);
  add_row("检查日期：", date(), kCheckDate, kCheckDateLabel, 1);
  add_row("争议类型：", combo({"全部", "国家与集体", "集体与集体", "国有与国有", "其他"}),
          kDisputeType, kDisputeLabel, 1);
  ++row;

  report_list_ = new QListWidget(this);
  AddControl(report_list_, kReportList);
  view_box_ = new QCheckBox(Q("查看"), this);
  AddControl(view_box_, kView);
  paged_box_ = new QCheckBox(Q("分页"), this);
  AddControl(paged_box_, kPaged);
  auto* buttons = new QHBoxLayout();
  // Each button's caption, control number and handler. The loop below creates, numbers and
  // connects them from this table.
  const struct {
    const char* caption;
    int id;
    void (CPrintStatDlg::*handler)();
  } kButtons[] = {{"全选(&A)", kCheckAll, &CPrintStatDlg::OnCheckAll},
                  {"反选(R)", kInvert, &CPrintStatDlg::OnInvertChecks},
                  {"清除(&C)", kClear, &CPrintStatDlg::OnClearChecks},
                  {"打印(&P)", kPrint, &CPrintStatDlg::OnPrint},
                  {"返回(&C)", kClose, &CPrintStatDlg::OnCancel},
                  {"选择(S)", kChoose, &CPrintStatDlg::OnChooseRegion}};
  for (const auto& button : kButtons) {
    // The choose button made above is reused, so it is not numbered twice or added to the button
    // row, yet it still gets its handler here.
    auto* push = button.id == kChoose ? choose : new QPushButton(Q(button.caption), this);
    if (button.id != kChoose) {
      AddControl(push, button.id);
      buttons->addWidget(push);
    }
    // Pressing Enter in a line edit then presses no button of the dialog, so typing a name cannot
    // start a print.
    push->setAutoDefault(false);
    connect(push, &QPushButton::clicked, this,
            [this, handler = button.handler] { (this->*handler)(); });
  }
  // The row holds 全选, 反选, 清除, 打印, 返回. Inserting at 3 and then 4 puts 查看 and 分页 between 清除 and 打印.
  buttons->insertWidget(3, view_box_);
  buttons->insertWidget(4, paged_box_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(report_list_, 1);
  layout->addLayout(buttons);

  // activated fires only on a user's choice. The setCurrentIndex calls in OnInitDialog and in the
  // filter handlers therefore do not set these handlers off again.
  connect(Combo(kYear), &QComboBox::activated, this, [this] { OnSelchangeYear(); });
  connect(Combo(kOwnership), &QComboBox::activated, this, [this] { OnSelchangeOwnership(); });
  connect(Combo(kReserveLevel), &QComboBox::activated, this, [this] { OnSelchangeReserveLevel(); });
  connect(Combo(kDisputeType), &QComboBox::activated, this, [this] { OnSelchangeDisputeType(); });
  // Offers each code table entry as "code name" in a non-editable list. The chosen text's position
  // in that list indexes back into `codes`. It returns false on cancel or when the text is not
  // found, which leaves the region unchanged.
  choose_region_ = [this](const std::vector<gis::CODESTRUCT>& codes, std::string& code,
                          std::string& name) {
    QStringList items;
    for (const gis::CODESTRUCT& entry : codes) {
      items << QString::fromStdString(entry.code + " " + entry.name);
    }
    bool ok = false;
    const QString item =
        QInputDialog::getItem(this, Q("选择行政单位"), Q("行政单位:"), items, 0, false, &ok);
    const auto chosen = items.indexOf(item);
    if (!ok || chosen < 0) return false;
    code = codes[static_cast<std::size_t>(chosen)].code;
    name = codes[static_cast<std::size_t>(chosen)].name;
    return true;
  };
  // Opens the workbook with the desktop's program for its type. A false result is counted by
  // ReportPrinted as a workbook it could not show.
  viewer_ = [](const std::string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  };
  // Puts the member values of the region name and the two check boxes into their controls.
  DoDataExchange(false);
}

// Mode 1 or 2 keep their own caption; for example mode 5 gives the caption of mode 0.
const char* CPrintStatDlg::ModeCaption(int mode) {
  return kModeCaptions[mode == 1 || mode == 2 ? mode : 0];
}

// The number becomes the object name that Control and Combo search for among all descendants.
// Numbers must therefore be unique in the dialog, or the search may find the wrong widget.
void CPrintStatDlg::AddControl(QWidget* widget, int id) {
  widget->setObjectName(QString::number(id));
}

// nullptr when no child has the number, or in Combo when that child is not a combo box. Callers
// here dereference the result at once, so only registered numbers may be passed.
QWidget* CPrintStatDlg::Control(int id) const {
  return findChild<QWidget*>(QString::number(id));
}

QComboBox* CPrintStatDlg::Combo(int id) const {
  return findChild<QComboBox*>(QString::number(id));
}

// OnInitDialog runs here rather than in the constructor, because the entry functions set mode,
// paths and code tables on the dialog after it is built.
int CPrintStatDlg::DoModal() {
  OnInitDialog();
  return qt::ModalDialog::DoModal();
}

// The county code is settled before LoadYears because years are listed per county. The data source
// check comes before any server query. The code map must be built before a region can be chosen.
bool CPrintStatDlg::OnInitDialog() {
  setWindowTitle(Q(ModeCaption(m_nMode)));
  // Controls by mode.
  for (int id :
       {kOwnershipLabel, kOwnership, kReserveLabel, kReserveLevel, kDisputeLabel, kDisputeType}) {
    // The visibility rules are mode-1 filters versus checker and dates. Each shown control takes
    // the cell the hidden one leaves.
    Control(id)->setVisible(m_nMode == 1);
  }
  for (int id : {kCheckerLabel, kChecker, kFillDateLabel, kFillDate, kCheckDateLabel, kCheckDate}) {
    Control(id)->setVisible(m_nMode != 1);
  }
  if (m_nMode == 2) Control(kStatType)->setVisible(false);
  Control(kMongolLabel)->setVisible(m_nMode == 2);

  // The report list.
  report_list_->clear();
  std::string error;
  // `error` is set when the catalogue cannot be read, and it is shown after the list is filled.
  // Every name becomes an unchecked, checkable item.
  for (const std::string& name : report::ReportCatalogNames(m_strCatalogPath, error)) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), report_list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  if (!error.empty()) ShowMessage(QString::fromStdString(error));

  // The county code: the project's, else typed in and kept in the project.
  m_strCounty = m_pPrj != nullptr ? m_pPrj->GetCountyCode() : std::string();
  if (m_strCounty.empty() &&
      host::AfxMessageBox("从工程中取县级代码失败,是否手动填写?", host::MB_YESNO) == host::IDYES) {
    CCountyCodeDlg county;
    if (county.DoModal() == host::IDOK) {
      m_strCounty = county.m_strCountyCode;
      if (m_pPrj != nullptr) {
        // A failure to store the code in the project is only shown. The typed code is still used
        // for this session.
        try {
          m_pPrj->SetCountyCode(m_strCounty);
          m_pPrj->Save();
        } catch (const gis::GisError& failure) {
          ShowMessage(QString::fromStdString(failure.what()));
        }
      }
    }
  }

  // The server needs a named data source. Without one the years are never loaded.
  if (!IsStandAloneMode() && host::_ZRK_GetProfileString("数据源", "名称", "").empty()) {
    ShowMessage(Q("数据源为空"));
    return false;
  }
  LoadYears();
  // The year of the open database to start with, else the first.
  const int open =
      file_years_.empty() ? -1 : Combo(kYear)->findText(QString::fromStdString(file_years_.back()));
  Combo(kYear)->setCurrentIndex(open >= 0 ? open : Combo(kYear)->count() > 0 ? 0 : -1);

  // FillSettings falls back to the same keys when these are empty.
  m_arrHeaderKeys = report::kHeaderKeys;
  // The filler and checker names come back from the INI; reject writes them out again.
  findChild<QLineEdit*>(QString::number(kFiller))
      ->setText(QString::fromStdString(host::LindoReadINI("SYS_SET", "填表人")));
  findChild<QLineEdit*>(QString::number(kChecker))
      ->setText(QString::fromStdString(host::LindoReadINI("SYS_SET", "检查人")));
  BuildCodeMap();
  FillUnitCombo();
  for (int id : {kDisputeType, kOwnership, kReserveLevel}) Combo(id)->setCurrentIndex(0);

  QComboBox* types = Combo(kStatType);
  types->clear();
  // 2 is kept when GetStatType leaves it: both types are offered. 0 offers location only and 1
  // offers ownership only. Any other value leaves the combo empty with no selection.
  int type = 2;
  GetStatType(type);
  if (type == 0 || type == 2) types->addItem(Q(report::kByLocation));
  if (type == 1 || type == 2) types->addItem(Q(report::kByOwnership));
  types->setCurrentIndex(types->count() > 0 ? 0 : -1);
  return true;
}

// In standalone mode the list merges the open file's years with the summarised years of the
// county's files in the folder, sorted and without repeats. For example, {"2022"} and
// {"2021","2022"} give "2021", "2022". On a server the years come from the data source, sorted but
// not deduplicated.
void CPrintStatDlg::LoadYears() {
  QComboBox* years = Combo(kYear);
  years->clear();
  if (IsStandAloneMode()) {
    file_years_.clear();
    if (!m_strDbFile.empty()) {
      // A file holds the statistics of its newest completed job only.
      std::string error;
      // An error here is shown and file_years_ is left as returned, but the folder's years are
      // still added below.
      file_years_ = HeldStatisticsYears(m_strDbFile, m_strCounty, error);
      if (!error.empty()) {
        ShowMessage(Q("读取统计年度失败: ") + QString::fromStdString(error));
      } else if (file_years_.empty()) {
        ShowMessage(QString::fromStdString("统计数据库 " + m_strDbFile + " 中没有县 " +
                                           m_strCounty + " 完成的统计, 没有可以出表的年度"));
      }
    }
    // The open file's year, and those of the county's files beside it.
    std::vector<std::string> found = file_years_;
    if (!m_strDbPath.empty()) {
      std::string unlisted;
      for (const std::string& year : ListSummarisedYears(m_strDbPath, m_strCounty, unlisted)) {
        found.push_back(year);
      }
      if (!unlisted.empty())
        ShowMessage(Q("读取统计年度失败: ") + QString::fromStdString(unlisted));
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const std::string& year : found) years->addItem(QString::fromStdString(year));
    return;
  }
  const std::string name = host::_ZRK_GetProfileString("数据源", "名称", "");
  // m_bOracle is set only when the data source's type is 2.
  m_bOracle = host::_AdoGetDbType(name) == 2;
  std::string error;
  std::vector<std::string> held =
      ListServerYears(host::_AdoGetConnectionString(name), m_strCounty, error);
  if (!error.empty()) ShowMessage(Q("读取统计年度失败: ") + QString::fromStdString(error));
  std::sort(held.begin(), held.end());
  for (const std::string& year : held) years->addItem(QString::fromStdString(year));
}

// For example, folder "stat", year "2023" and county "123456" name the file
// stat/2023123456.sqlite.
std::string CPrintStatDlg::StatFileConnection(const std::string& folder, const std::string& year,
                                              const std::string& county) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + folder + "/" + year + county +
         kStatExtension + ";Persist Security Info=False";
}

// true copies the region name and the two check boxes into the members; false does the reverse. No
// other control takes part, and the result is always true.
bool CPrintStatDlg::DoDataExchange(bool save) {
  if (save) {
    m_strRegionName = region_edit_->text().toStdString();
    m_bView = view_box_->isChecked();
    m_bPaged = paged_box_->isChecked();
  } else {
    region_edit_->setText(QString::fromStdString(m_strRegionName));
    view_box_->setChecked(m_bView);
    paged_box_->setChecked(m_bPaged);
  }
  return true;
}

// While InJob() holds, closing is refused, so the dialog cannot go away under a running dispatch.
// Otherwise the filler and checker names are kept in the INI before closing.
void CPrintStatDlg::reject() {
  if (InJob()) return;
  host::LindoWriteINI("SYS_SET", "填表人",
                      findChild<QLineEdit*>(QString::number(kFiller))->text().toStdString());
  host::LindoWriteINI("SYS_SET", "检查人",
                      findChild<QLineEdit*>(QString::number(kChecker))->text().toStdString());
  qt::ModalDialog::reject();
}

void CPrintStatDlg::OnCheckAll() {
  for (int i = 0; i < report_list_->count(); ++i) report_list_->item(i)->setCheckState(Qt::Checked);
}

void CPrintStatDlg::OnInvertChecks() {
  for (int i = 0; i < report_list_->count(); ++i) {
    QListWidgetItem* item = report_list_->item(i);
    // Items only ever hold Checked or Unchecked here, so anything not checked becomes checked.
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

void CPrintStatDlg::OnClearChecks() {
  for (int i = 0; i < report_list_->count(); ++i) {
    report_list_->item(i)->setCheckState(Qt::Unchecked);
  }
}

void CPrintStatDlg::OnChooseRegion() {
  // Stores the current region name before the choice. ApplyRegion writes the new one back.
  if (!DoDataExchange(true)) return;
  // Mode 2 takes its regions from the second code table. Without a table nothing is offered.
  gis::RuralCode* codes = m_nMode == 2 ? m_pCode2 : m_pCode;
  if (codes == nullptr) return;
  std::vector<gis::CODESTRUCT> entries;
  codes->GetCode(nullptr, &entries, 0, "");
  // Only entries whose type names an administrative code are offered as regions.
  std::erase_if(entries, [](const gis::CODESTRUCT& entry) {
    return entry.type.find("行政代码") == std::string::npos;
  });
  std::string code, name;
  if (!choose_region_ || !choose_region_(entries, code, name)) return;
  ApplyRegion(code, name);
}

// The region's code length picks the first output level offered. For example, in mode 0 a 6-digit
// code maps to 2, so the levels from the third onward are offered. An unlisted length offers none
// and leaves the level combo with no selection. OutputLevels must hold at least as many levels as
// the mapped index.
void CPrintStatDlg::ApplyRegion(const std::string& code, const std::string& name) {
  m_strRegionCode = code;
  m_strRegionName = name;
  // The first level offered below a region of each code length.
  static const std::map<std::size_t, std::size_t> kFirstLevel = {
      {2, 0}, {4, 1}, {6, 2}, {9, 3}, {12, 4}};
  static const std::map<std::size_t, std::size_t> kFirstBureauLevel = {
      {6, 0}, {8, 1}, {10, 2}, {13, 3}};
  const auto& firsts = m_nMode == 2 ? kFirstBureauLevel : kFirstLevel;
  const std::vector<std::string>& all = report::OutputLevels(m_nMode);
  const auto first = firsts.find(code.size());
  SelectLevels(
      first == firsts.end()
          ? std::vector<std::string>{}
          : std::vector<std::string>(all.begin() + static_cast<long>(first->second), all.end()));
  // Shows the new region name in the read-only edit.
  DoDataExchange(false);
}

void CPrintStatDlg::SelectLevels(const std::vector<std::string>& levels) {
  QComboBox* box = Combo(kLevel);
  box->clear();
  for (const std::string& level : levels) box->addItem(QString::fromStdString(level));
  box->setCurrentIndex(levels.empty() ? -1 : 0);
}

void CPrintStatDlg::OnSelchangeYear() {
  // Only the region name and check boxes are refreshed from the members; nothing is reread for the
  // new year here.
  DoDataExchange(false);
}

// The three filters of mode 1 exclude one another: choosing one empties
// the other two.
void CPrintStatDlg::OnSelchangeOwnership() {
  // With index -1 the editable combos show empty text, so FillSettings reads these two filters as
  // "".
  for (int id : {kReserveLevel, kDisputeType}) Combo(id)->setCurrentIndex(-1);
}

void CPrintStatDlg::OnSelchangeReserveLevel() {
  for (int id : {kOwnership, kDisputeType}) Combo(id)->setCurrentIndex(-1);
}

void CPrintStatDlg::OnSelchangeDisputeType() {
  for (int id : {kOwnership, kReserveLevel}) Combo(id)->setCurrentIndex(-1);
}

// Administrative codes go into the code-to-name map that GetCodeName and the settings use; a
// repeated code keeps the last name. Land-class codes are appended in table order, repeats
// included. Entries of any other type are ignored.
void CPrintStatDlg::BuildCodeMap() {
  const gis::RuralCode* codes = m_nMode == 2 ? m_pCode2 : m_pCode;
  if (codes == nullptr) return;
  std::vector<gis::CODESTRUCT> entries;
  codes->GetCode(nullptr, &entries, 0, "");
  for (const gis::CODESTRUCT& entry : entries) {
    if (entry.type.find("行政代码") != std::string::npos) {
      m_mapCodeName[entry.code] = entry.name;
    } else if (entry.type.find("地类代码") != std::string::npos) {
      m_arrClassCodes.push_back(entry.code);
    }
  }
}

// Up to three units are offered, with empty ones skipped, and the first is selected. OnPrint maps
// the shown text back through UnitOfChoice.
void CPrintStatDlg::FillUnitCombo() {
  std::string unit1, unit2, unit3;
  GetUnit(unit1, unit2, unit3);
  QComboBox* box = Combo(kUnit);
  box->clear();
  for (const std::string* unit : {&unit1, &unit2, &unit3}) {
    if (!unit->empty()) box->addItem(QString::fromStdString(*unit));
  }
  box->setCurrentIndex(box->count() > 0 ? 0 : -1);
}

std::string CPrintStatDlg::GetCodeName(const std::string& code) const {
  const auto found = m_mapCodeName.find(code);
  // "" for a code the map does not hold.
  return found == m_mapCodeName.end() ? std::string() : found->second;
}

std::vector<std::string> CPrintStatDlg::CheckedReports() const {
  std::vector<std::string> names;
  for (int i = 0; i < report_list_->count(); ++i) {
    if (report_list_->item(i)->checkState() == Qt::Checked) {
      // The names come in list order, which is the catalogue's order.
      names.push_back(report_list_->item(i)->text().toStdString());
    }
  }
  return names;
}

void CPrintStatDlg::FillSettings(report::ReportSettings& settings) const {
  // Every control read this way must be a combo box, line edit or date edit, or the last cast
  // yields null.
  auto text = [this](int id) {
    if (auto* box = qobject_cast<QComboBox*>(Control(id))) return box->currentText().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) return edit->text().toStdString();
    return qobject_cast<QDateEdit*>(Control(id))->text().toStdString();
  };
  settings.catalogue_path = m_strCatalogPath;
  settings.header_keys = m_arrHeaderKeys.empty() ? report::kHeaderKeys : m_arrHeaderKeys;
  settings.header_values.clear();
  // Seven values, one per number from kYear to kCheckDate. The level is the one OnPrint stored,
  // not the combo's text. Controls hidden in mode 1 still give their text.
  for (int id = kYear; id <= kCheckDate; ++id) {
    settings.header_values.push_back(id == kLevel ? m_strLevel : text(id));
  }
  settings.mode = m_nMode;
  settings.paged = m_bPaged;
  // The dialog shows the workbooks itself once all are written (OnPrint).
  settings.view = false;
  settings.output_level = m_strLevel;
  settings.ownership_filter = text(kOwnership);
  settings.reserve_level_filter = text(kReserveLevel);
  settings.dispute_type_filter = text(kDisputeType);
  settings.code_names = m_mapCodeName;
  settings.class_codes = m_arrClassCodes;
  // True only when a second code table was passed, which only the mode-2 entry function does.
  settings.second_code_table = m_pCode2 != nullptr;
  // The balance sheet reads last year's file beside this year's, named as
  // StatFileConnection names it.
  settings.codes = m_pCode;
  settings.base_year_database.clear();
  settings.statistics_type = text(kStatType);
}

// The cheap checks (region, checked reports, year) come before anything opens the database. Each
// refusal after last_run_ is set resets its dispatched count to 0, so an earlier print's count
// does not linger.
void CPrintStatDlg::OnPrint() {
  if (InJob()) return;
  DoDataExchange(true);
  if (m_strRegionCode.empty()) {
    ShowMessage(Q("请选择行政单位!"));
    return;
  }
  // With no level selected, the level of the previous print stays, or none on a first print.
  if (Combo(kLevel)->currentIndex() >= 0) m_strLevel = Combo(kLevel)->currentText().toStdString();
  const std::string year = Combo(kYear)->currentText().toStdString();
  const std::vector<std::string> names = CheckedReports();
  if (names.empty()) {
    ShowMessage(Q("请选择表格名称"));
    return;
  }
  // The year goes into a file name and table names: four digits only.
  if (IsYear(year) == 0) {
    ShowMessage(Q("输入年度数据错误！"));
    return;
  }
  PrintRun run;
  run.unit = UnitOfChoice(Combo(kUnit)->currentText().toStdString());
  run.folder = m_strOutPath + "/";
  // Empty means PrintConnection has already said why. On a server it also sets run.server_names to
  // 1.
  run.connection = PrintConnection(year, run);
  if (run.connection.empty()) return;
  FillSettings(writers_.Settings());
  // SortReports reads its connection, table naming and unit from last_run_, so the copy must come
  // first.
  last_run_ = run;
  // While a job works on the year its tables are being replaced: refused,
  // as landstat report refuses; none may start until the reports are
  // written.
  const std::unique_ptr<JobReadHold> hold = HoldAgainstJobs(run.connection, year);
  if (hold && !hold->RunningJob().empty()) {
    ShowMessage(
        QString::fromStdString("作业正在处理 " + hold->RunningJob() + ", 请在作业结束后再打印"));
    last_run_.dispatched = 0;
    return;
  }
  // A year or county whose statistics the database does not hold has no
  // tables to print, or another's under their names.
  if (const std::string held = HeldStatisticsProblem(run.connection, year, m_strCounty);
      !held.empty()) {
    ShowMessage(QString::fromStdString("统计数据库中没有县 " + m_strCounty + " " + year +
                                       " 年完成的统计, 请先汇总该年度\n" + held));
    last_run_.dispatched = 0;
    return;
  }
  std::vector<std::string> writable;
  // On false, SortReports has already shown the reason.
  if (!SortReports(year, names, writable)) return;
  {
    const JobScope job(*this);
    // The dispatch returns the count of reports it sent to their writers, kept for this print in
    // last_run_.
    last_run_.dispatched = writers_.DispatchReportTables(
        run.folder, run.connection, &writable, m_strTemplatePath, m_strRegionCode, run.unit,
        run.server_names, year, m_strCounty);
  }
  // Every report dispatched has its outcome; none when the database could
  // not be opened, which the dispatch has said.
  if (!writers_.Outcomes().empty() || !last_run_.not_built.empty() ||
      !last_run_.unavailable.empty()) {
    ReportPrinted();
  }
}

// Sets apart the reports whose table this county's runs did not build or
// whose writer this version lacks (into last_run_), as `landstat report`
// does; false after saying why the database could not be read, or that it
// holds no tables in the chosen unit.
bool CPrintStatDlg::SortReports(const std::string& year, const std::vector<std::string>& names,
                                std::vector<std::string>& writable) {
  try {
    db::Connection database(last_run_.connection);
    // server_names selects the table naming: 0 for a file, 1 for the server. The unit decides
    // which tables are looked for.
    report::ReportSelection selection = writers_.SelectReports(
        database, TableNames(static_cast<short>(last_run_.server_names), year, m_strCounty),
        static_cast<short>(last_run_.unit), names);
    // A non-empty text means the database holds no tables in the chosen unit; nothing is written
    // then.
    if (!selection.unit_not_held.empty()) {
      ShowMessage(QString::fromStdString(selection.unit_not_held));
      last_run_.dispatched = 0;
      return false;
    }
    writable = std::move(selection.writable);
    last_run_.not_built = std::move(selection.not_built);
    last_run_.unavailable = std::move(selection.unavailable);
    return true;
  } catch (const db::DbError& failure) {
    ShowMessage(Q("读取统计数据库失败: ") + QString::fromStdString(failure.what()));
    last_run_.dispatched = 0;
    return false;
  }
}

// Keeps jobs off the year and county while the reports are written; null
// when the database cannot be reached (which the print then says).
std::unique_ptr<JobReadHold> CPrintStatDlg::HoldAgainstJobs(const std::string& connection,
                                                            const std::string& year) {
  try {
    return std::make_unique<JobReadHold>(connection, year, m_strCounty);
  } catch (const db::DbError&) {
    return nullptr;
  }
}

// The database the reports are read from: the host's open file, the
// county's file of the year in the statistics folder, or the server; ""
// after saying why there is none.
std::string CPrintStatDlg::PrintConnection(const std::string& year, PrintRun& run) {
  if (IsStandAloneMode()) {
    // The open file when it holds the year, else the year's file beside it.
    const bool held = std::find(file_years_.begin(), file_years_.end(), year) != file_years_.end();
    // The open file is used when it holds the year, or when there is no folder to look in. For
    // example, with the file holding {"2022"}, year "2021" and a folder set, the folder's file for
    // 2021 is named instead.
    if (held || (!m_strDbFile.empty() && m_strDbPath.empty())) return m_strDbFile;
    return StatFileConnection(m_strDbPath, year, m_strCounty);
  }
  const std::string name = host::_ZRK_GetProfileString("数据源", "名称", "");
  if (name.empty()) {
    ShowMessage(Q("数据源为空"));
    return {};
  }
  // Tells TableNames and the dispatch to use the server's table names.
  run.server_names = 1;
  return host::_AdoGetConnectionString(name);
}

namespace {

// The message's line counting the reports left out ("\n3 <what>"), and its
// list of them ("\n<what>:", then "  name (reason)" a line); "" for none.
std::string LeftOutCount(const std::vector<report::LeftOutReport>& reports, const char* what) {
  return reports.empty() ? std::string() : "\n" + std::to_string(reports.size()) + what;
}
std::string LeftOutList(const std::vector<report::LeftOutReport>& reports, const char* what) {
  if (reports.empty()) return {};
  std::string text = std::string("\n") + what + ":";
  // One line per left-out report, in the order given, with the reason it was left out.
  for (const report::LeftOutReport& report : reports) {
    text += "\n  " + report.name + " (" + report.reason + ")";
  }
  return text;
}

}  // namespace

// Says where the workbooks of the print went, how many failed and which
// were left out (not built, not available), after showing them when 查看
// is ticked.
void CPrintStatDlg::ReportPrinted() {
  const std::vector<report::ReportOutcome>& outcomes = writers_.Outcomes();
  // For example, five outcomes with one failure and no working viewer, while 查看 is ticked, give 4
  // written, 1 failed and 4 unshown. Only one hint line is added for the unshown ones.
  long written = 0, failed = 0, unshown = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i].Written()) {
      ++failed;
      continue;
    }
    ++written;
    // The viewer is tried only for written workbooks and only when 查看 was ticked at print time. A
    // missing viewer counts the same as one that fails to open the file.
    if (m_bView && !(viewer_ && viewer_(outcomes[i].path))) ++unshown;
  }
  // The folder is normalised lexically only; for example "out/./a/" is shown as "out/a/".
  std::string text = written > 0 ? "出表完成! " + std::to_string(written) + " 个报表已保存到 " +
                                       fs::path(m_strOutPath).lexically_normal().string()
                                 : std::string("没有写出报表");
  if (failed > 0) text += "\n" + std::to_string(failed) + " 个报表未能写出";
  text += LeftOutCount(last_run_.not_built, " 个报表的表格本县的统计没有生成");
  text += LeftOutCount(last_run_.unavailable, " 个报表本版本没有");
  if (unshown > 0) text += "\n没有可以打开报表的程序, 请到该文件夹中查看";
  // The counts come first: a long message shows only its first lines.
  text += LeftOutList(last_run_.not_built, "表格本县的统计没有生成的报表");
  text += LeftOutList(last_run_.unavailable, "本版本没有的报表");
  ShowMessage(QString::fromStdString(text));
}

int CPrintStatDlg::UnitOfChoice(const std::string& text) {
  // Any other text, the empty text included, counts as square metres.
  if (text == "亩") return kMu;
  if (text == "公顷") return kHectare;
  return kSquareMetre;
}

namespace {

// The fields are set before DoModal because OnInitDialog reads them. The result is 1 only when the
// dialog ends with IDOK.
short RunPrintStatDlg(int mode, gis::CGisXmlPrj* project, const std::string& output_folder,
                      const std::string& template_path, const std::string& catalogue,
                      const std::string& database_folder, gis::RuralCode* codes,
                      gis::RuralCode* codes2, const std::string& database_file) {
  CPrintStatDlg dialog;
  dialog.m_pPrj = project;
  dialog.m_strOutPath = output_folder;
  dialog.m_strTemplatePath = template_path;
  dialog.m_strCatalogPath = catalogue;
  dialog.m_strDbPath = database_folder;
  dialog.m_strDbFile = database_file;
  dialog.m_pCode = codes;
  dialog.m_pCode2 = codes2;
  dialog.m_nMode = mode;
  return dialog.DoModal() == host::IDOK ? 1 : 0;
}

}  // namespace

short PrintStatDlg(gis::CGisXmlPrj* project, const std::string& output_folder,
                   const std::string& /*unused*/, const std::string& template_path,
                   const std::string& catalogue, const std::string& database_folder,
                   gis::RuralCode* codes, const std::string& database_file) {
  // Mode 0: the third argument is ignored and no second code table is passed.
  return RunPrintStatDlg(0, project, output_folder, template_path, catalogue, database_folder,
                         codes, nullptr, database_file);
}

short PrintStatDlgSHD(gis::CGisXmlPrj* project, const std::string& output_folder,
                      const std::string& /*unused*/, const std::string& template_path,
                      const std::string& catalogue, const std::string& database_folder,
                      gis::RuralCode* codes, const std::string& database_file) {
  // Mode 1, which shows the ownership, reserve level and dispute type filters in place of the
  // checker and dates.
  return RunPrintStatDlg(1, project, output_folder, template_path, catalogue, database_folder,
                         codes, nullptr, database_file);
}

short PrintStatDlgMG(gis::CGisXmlPrj* project, const std::string& output_folder,
                     const std::string& /*unused*/, const std::string& template_path,
                     const std::string& catalogue, const std::string& database_folder,
                     gis::RuralCode* codes, gis::RuralCode* codes2,
                     const std::string& database_file) {
  // Mode 2, the only one given a second code table, which OnChooseRegion and BuildCodeMap use in
  // place of the first.
  return RunPrintStatDlg(2, project, output_folder, template_path, catalogue, database_folder,
                         codes, codes2, database_file);
}

}  // namespace landstat
