/*
 * Shows a proposal in three tables (entity records, links, identity updates), one row per item,
 * each row opening with a ticked include box, and builds a new proposal from the ticked rows when
 * the author applies. Each entity row also keeps the record it was loaded from in entity_origins_,
 * at the same index as the row; the dialog only appends rows, so the two stay aligned.
 * build_proposal starts from a copy of the original proposal and refills its five lists table by
 * table, so every other part of the proposal carries over unchanged. A refusal in any row is
 * thrown as ValueError; apply shows it and leaves the dialog open with every edit kept.
 */
#include "app/manuscript_analysis/analysis_proposal_editor_dialog.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/entity_links/entity_link.h"
#include "app/entity_links/entity_types.h"
#include "app/manuscript_analysis/analysis_answer_merge.h"
#include "app/recognition_templates/canonical_entity_registry.h"
#include "app/ui/prompter.h"
#include "app/world/world_schema_registry.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString CHARACTER_TYPE = entity_types::CHARACTER;
// The note text a row added here starts with, in the entity note, link description and identity
// evidence cells.
const QString ADDED_BY_HAND = QStringLiteral("人工新增");
// Used both for a new identity row and for a ticked row whose confidence cell is left empty.
const QString DEFAULT_CONFIDENCE = QStringLiteral("中");

// The map kinds in the order the kind choices list them.
const QList<QPair<QString, QString>> MAP_TYPE_CHOICES = {
    {QStringLiteral("map:region"), QStringLiteral("地圖－地區")},
    {QStringLiteral("map:city"), QStringLiteral("地圖－城市")},
    {QStringLiteral("map:faction"), QStringLiteral("地圖－勢力")},
};

// The three record kinds an entity row can turn into on apply.
enum class Family { Character, World, Map };

// Every kind a row can hold is a character, a world category or a map kind (a stored one that is
// not offered included, since rows come only from those three lists).
Family family_of(const QString& type) {
    if (type == CHARACTER_TYPE) return Family::Character;
    if (type.startsWith(entity_types::WORLD_PREFIX)) return Family::World;
    // Any type that is neither the character type nor world-prefixed counts as a map type;
    // build_entities then takes its kind from the text after MAP_PREFIX.
    return Family::Map;
}

// The label a link type drop-down shows: known character and map types get their fixed labels; a
// world type shows "設定－" followed by its category key (not the registry's label); any other type
// shows itself.
QString link_type_label(const QString& type) {
    if (type == CHARACTER_TYPE) return entity_types::CHARACTER_LABEL;
    if (type == entity_types::GRAPH_CHARACTER) return entity_types::GRAPH_CHARACTER_LABEL;
    for (const auto& [key, label] : MAP_TYPE_CHOICES)
        if (key == type) return label;
    if (type.startsWith(entity_types::WORLD_PREFIX))
        return QStringLiteral("設定－") + type.mid(entity_types::WORLD_PREFIX.size());
    return type;
}

// The table is created without a parent; it becomes owned by the dialog once it is added to the
// tab widget.
QTableWidget* make_table(const QStringList& headers) {
    auto* table = new QTableWidget(0, int(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->setAlternatingRowColors(true);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// Appends a row whose first cell is the ticked "收入" box.
int append_row(QTableWidget* table) {
    // The new row goes after the current last row, so rows are only ever appended.
    const int row = table->rowCount();
    table->insertRow(row);
    auto* include = new QTableWidgetItem;
    // Leaving out ItemIsEditable keeps the include cell's text fixed while its tick can still be
    // toggled.
    include->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    include->setCheckState(Qt::Checked);
    table->setItem(row, 0, include);
    return row;
}

void set_text_cell(QTableWidget* table, int row, int column, const QString& value) {
    table->setItem(row, column, new QTableWidgetItem(value));
}

// A drop-down of the choices with `value` selected; a value that is not among them is added as a
// choice of its own, labelled with itself.
void set_type_cell(QTableWidget* table, int row, int column, const QList<QPair<QString, QString>>& choices,
                   const QString& value) {
    auto* box = new QComboBox;
    for (const auto& [key, label] : choices) box->addItem(label, key);
    // findData matches the stored type key, not the shown label.
    int index = box->findData(value);
    // A type not offered, such as a world category the registry no longer lists, still shows and
    // reads back unchanged, so loading and applying without edits keeps it.
    if (index < 0) {
        box->addItem(value, value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
    table->setCellWidget(row, column, box);
}

// Relies on column 0 holding an item, which append_row always sets.
bool is_ticked(const QTableWidget* table, int row) { return table->item(row, 0)->checkState() == Qt::Checked; }

QString cell_text(const QTableWidget* table, int row, int column) {
    return text::trimmed(table->item(row, column)->text());
}

// Reads the selected type key rather than its label; the cast relies on set_type_cell having put a
// combo box in this column.
QString cell_type(const QTableWidget* table, int row, int column) {
    return static_cast<QComboBox*>(table->cellWidget(row, column))->currentData().toString();
}

// Rows are counted from 1 in the messages the author sees, so row 0 is reported as 第 1 筆.
QString row_number(int row) { return QString::number(row + 1); }

}  // namespace

// Only the schema list is copied from the registry; labels are read here once, so the registry
// need not outlive construction.
AnalysisProposalEditorDialog::AnalysisProposalEditorDialog(const ManuscriptAnalysisProposal& proposal,
                                                           const WorldSchemaRegistry& schema_registry,
                                                           const QSet<QString>& allowed_link_types, QWidget* parent)
    : QDialog(parent), proposal_(proposal), schemas_(schema_registry.schemas()) {
    setWindowTitle(QStringLiteral("人工修正分析結果"));
    setModal(true);
    resize(1080, 680);

    // Choice order is the character type, then each registry category in the registry's order,
    // then the three map kinds.
    entity_choices_.append({CHARACTER_TYPE, entity_types::CHARACTER_LABEL});
    for (const CategorySchema& schema : schemas_)
        entity_choices_.append({entity_types::world_type(schema.key), schema_registry.label(schema.key)});
    entity_choices_.append(MAP_TYPE_CHOICES);

    // Sorting by code point gives the link type choices a fixed order, independent of the set's
    // iteration order.
    QStringList link_types(allowed_link_types.cbegin(), allowed_link_types.cend());
    std::sort(link_types.begin(), link_types.end(),
              [](const QString& a, const QString& b) { return text::compare_code_points(a, b) < 0; });
    for (const QString& type : link_types) link_choices_.append({type, link_type_label(type)});

    auto* notice = new QLabel(QStringLiteral(
        "可直接改正名稱、分類及聯動；取消勾選就不收入。按「套用到預覽」只修改本次分析預覽，尚不會寫入資料庫。"));
    notice->setWordWrap(true);

    // Column order must match the column enums, since cells are addressed through them.
    entity_table = make_table({QStringLiteral("收入"), QStringLiteral("分類"), QStringLiteral("名稱"),
                               QStringLiteral("辨識說明／備註")});
    link_table = make_table({QStringLiteral("收入"), QStringLiteral("來源類型"), QStringLiteral("來源名稱"),
                             QStringLiteral("關係"), QStringLiteral("目標類型"), QStringLiteral("目標名稱"),
                             QStringLiteral("說明")});
    identity_table = make_table({QStringLiteral("收入"), QStringLiteral("原稱／舊名"), QStringLiteral("正式名稱"),
                                 QStringLiteral("別名／稱號"), QStringLiteral("信心"), QStringLiteral("原文證據")});
    tabs = new QTabWidget;
    tabs->addTab(entity_table, QStringLiteral("人物／物品／設定／地點"));
    tabs->addTab(link_table, QStringLiteral("人物與資料聯動"));
    tabs->addTab(identity_table, QStringLiteral("人物身分更新"));

    add_entity_button = new QPushButton(QStringLiteral("新增辨識資料"));
    add_link_button = new QPushButton(QStringLiteral("新增聯動"));
    add_identity_button = new QPushButton(QStringLiteral("新增人物身分更新"));
    auto* buttons = new QDialogButtonBox;
    apply_button = buttons->addButton(QStringLiteral("套用到預覽"), QDialogButtonBox::AcceptRole);
    cancel_button = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notice);
    layout->addWidget(tabs, 1);
    for (QPushButton* button : {add_entity_button, add_link_button, add_identity_button}) layout->addWidget(button);
    layout->addWidget(buttons);

    connect(add_entity_button, &QPushButton::clicked, this, &AnalysisProposalEditorDialog::add_entity_row);
    connect(add_link_button, &QPushButton::clicked, this, &AnalysisProposalEditorDialog::add_link_row);
    connect(add_identity_button, &QPushButton::clicked, this, &AnalysisProposalEditorDialog::add_identity_row);
    // Accepting runs apply, which calls accept only once build_proposal succeeds, so invalid edits
    // never close the dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &AnalysisProposalEditorDialog::apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Characters, then world entries, then map entries, each row carrying its whole record so
    // fields without a column survive apply. The note cell shows a character's notes, a world
    // entry's "notes" field and a map entry's description.
    for (const Character& character : proposal.characters)
        append_entity_row(CHARACTER_TYPE, character.name, character.notes, character);
    for (const WorldEntry& entry : proposal.world_entries)
        append_entity_row(entity_types::world_type(entry.category), entry.name, entry.field(QStringLiteral("notes")),
                          entry);
    for (const MapEntry& entry : proposal.map_entries)
        append_entity_row(entity_types::map_type(entry.kind), entry.name, entry.description, entry);
    for (const LinkSpec& link : proposal.link_specs)
        append_link_row(link.source_type(), link.source_name(), link.relation_type(), link.target_type(),
                        link.target_name(), link.description());
    // Aliases are shown joined with "、"; on apply the cell is split back with
    // CanonicalEntityRegistry::split_value.
    for (const CharacterIdentityUpdate& update : proposal.identity_updates)
        append_identity_row(update.previous_name(), update.canonical_name(), update.aliases().join(QStringLiteral("、")),
                            update.confidence(), update.evidence());
    // Sized after all rows are in, so columns fit the loaded texts.
    for (QTableWidget* table : {entity_table, link_table, identity_table}) table->resizeColumnsToContents();
}

void AnalysisProposalEditorDialog::append_entity_row(const QString& type, const QString& name, const QString& note,
                                                     LoadedRecord record) {
    const int row = append_row(entity_table);
    set_type_cell(entity_table, row, ENTITY_TYPE, entity_choices_, type);
    set_text_cell(entity_table, row, ENTITY_NAME, name);
    set_text_cell(entity_table, row, ENTITY_NOTE, note);
    // Appended in step with the row so entity_origins_[row] is the record of that row.
    entity_origins_.append(std::move(record));
}

void AnalysisProposalEditorDialog::append_link_row(const QString& source_type, const QString& source_name,
                                                   const QString& relation, const QString& target_type,
                                                   const QString& target_name, const QString& description) {
    const int row = append_row(link_table);
    set_type_cell(link_table, row, LINK_SOURCE_TYPE, link_choices_, source_type);
    set_text_cell(link_table, row, LINK_SOURCE_NAME, source_name);
    set_text_cell(link_table, row, LINK_RELATION, relation);
    set_type_cell(link_table, row, LINK_TARGET_TYPE, link_choices_, target_type);
    set_text_cell(link_table, row, LINK_TARGET_NAME, target_name);
    set_text_cell(link_table, row, LINK_DESCRIPTION, description);
}

void AnalysisProposalEditorDialog::append_identity_row(const QString& previous_name, const QString& canonical_name,
                                                       const QString& aliases, const QString& confidence,
                                                       const QString& evidence) {
    const int row = append_row(identity_table);
    set_text_cell(identity_table, row, IDENTITY_PREVIOUS, previous_name);
    set_text_cell(identity_table, row, IDENTITY_CANONICAL, canonical_name);
    set_text_cell(identity_table, row, IDENTITY_ALIASES, aliases);
    set_text_cell(identity_table, row, IDENTITY_CONFIDENCE, confidence);
    set_text_cell(identity_table, row, IDENTITY_EVIDENCE, evidence);
}

// A new entity row is a character with no name and no loaded record; it is ticked, so applying
// before naming it is refused.
void AnalysisProposalEditorDialog::add_entity_row() {
    append_entity_row(CHARACTER_TYPE, QString(), ADDED_BY_HAND, std::monostate{});
    tabs->setCurrentWidget(entity_table);
    entity_table->setCurrentCell(entity_table->rowCount() - 1, ENTITY_NAME);
    entity_table->setFocus();
}

// Both ends start as the character type with the relation "關係"; the names are left for the author.
void AnalysisProposalEditorDialog::add_link_row() {
    append_link_row(CHARACTER_TYPE, QString(), QStringLiteral("關係"), CHARACTER_TYPE, QString(), ADDED_BY_HAND);
    tabs->setCurrentWidget(link_table);
    link_table->setCurrentCell(link_table->rowCount() - 1, LINK_SOURCE_NAME);
    link_table->setFocus();
}

void AnalysisProposalEditorDialog::add_identity_row() {
    append_identity_row(QString(), QString(), QString(), DEFAULT_CONFIDENCE, ADDED_BY_HAND);
    tabs->setCurrentWidget(identity_table);
    identity_table->setCurrentCell(identity_table->rowCount() - 1, IDENTITY_PREVIOUS);
    identity_table->setFocus();
}

// edited_ is assigned only when building succeeds; a refused apply leaves it as it was.
void AnalysisProposalEditorDialog::apply() {
    try {
        edited_ = build_proposal();
    } catch (const ValueError& error) {
        prompter().warning(this, QStringLiteral("無法套用人工修正"), error.message());
        return;
    }
    accept();
}

ManuscriptAnalysisProposal AnalysisProposalEditorDialog::build_proposal() const {
    // Copying the original keeps every part of the proposal that the tables do not show.
    ManuscriptAnalysisProposal edited = proposal_;
    edited.characters.clear();
    edited.world_entries.clear();
    edited.map_entries.clear();
    edited.link_specs.clear();
    edited.identity_updates.clear();
    build_entities(edited);
    build_links(edited);
    build_identity_updates(edited);
    return edited;
}

// Entity rows are keyed by (type, case-folded name): "Alice" and "alice" as two characters are
// refused, while the same name under a character and a world category is kept as two records. A
// repeat is refused rather than dropped, unlike a repeated link.
void AnalysisProposalEditorDialog::build_entities(ManuscriptAnalysisProposal& edited) const {
    QSet<QPair<QString, QString>> seen;
    for (int row = 0; row < entity_table->rowCount(); ++row) {
        if (!is_ticked(entity_table, row)) continue;
        const QString type = cell_type(entity_table, row, ENTITY_TYPE);
        const QString name = cell_text(entity_table, row, ENTITY_NAME);
        const QString note = cell_text(entity_table, row, ENTITY_NOTE);
        if (name.isEmpty()) throw ValueError(QStringLiteral("第 ") + row_number(row) + QStringLiteral(" 筆辨識資料缺少名稱。"));
        const QPair<QString, QString> identity{type, text::case_fold(name)};
        if (seen.contains(identity))
            throw ValueError(QStringLiteral("「") + name + QStringLiteral("」在相同分類中重複，請取消其中一筆。"));
        seen.insert(identity);

        // Each builder takes over only a record of its own family, so a row moved to another
        // family starts afresh from its name and note.
        const LoadedRecord& origin = entity_origins_[row];
        // An unticked row was skipped above, so its empty name or duplicate never refuses the
        // apply.
        switch (family_of(type)) {
        case Family::Character:
            edited.characters.append(build_character(origin, name, note));
            break;
        case Family::World:
            edited.world_entries.append(
                build_world_entry(origin, type.mid(entity_types::WORLD_PREFIX.size()), name, note));
            break;
        case Family::Map:
            edited.map_entries.append(build_map_entry(origin, type.mid(entity_types::MAP_PREFIX.size()), name, note));
            break;
        }
    }
}

// Whatever the Character constructor refuses propagates through build_proposal to apply.
Character AnalysisProposalEditorDialog::build_character(const LoadedRecord& origin, const QString& name,
                                                        const QString& note) const {
    CharacterFields fields;
    // Only a row loaded as a character keeps its other fields; any other origin starts from
    // default fields.
    if (const auto* character = std::get_if<Character>(&origin)) fields = *character;
    fields.name = name;
    fields.notes = note;
    return Character(fields);
}

// The note is kept only if the category's schema has a "notes" field; under a category without
// one, or with no schema found, the note cell is dropped.
WorldEntry AnalysisProposalEditorDialog::build_world_entry(const LoadedRecord& origin, const QString& category,
                                                           const QString& name, const QString& note) const {
    const CategorySchema* schema = find_category_schema(schemas_, category);
    const QString notes_key = QStringLiteral("notes");
    // has_notes is false when the category has no schema, so no notes field is written then.
    const bool has_notes = schema && std::any_of(schema->fields.cbegin(), schema->fields.cend(),
                                                 [&](const auto& field) { return field.first == notes_key; });
    const auto* loaded = std::get_if<WorldEntry>(&origin);
    // A row added here, or loaded as another family, gets the note as its only field, and only
    // when it is not empty.
    if (!loaded) {
        WorldFields fields;
        if (has_notes && !note.isEmpty()) fields.append({notes_key, note});
        return WorldEntry(category, name, fields);
    }
    WorldFields fields = loaded->fields;
    // Example: an entry moved to a category whose schema lacks some of its fields loses those
    // fields; with no schema for the new category every field is dropped.
    if (loaded->category != category) {
        // Fields of another category would be invisible under this one.
        fields.removeIf([&](const QPair<QString, QString>& field) {
            return !schema || std::none_of(schema->fields.cbegin(), schema->fields.cend(),
                                           [&](const auto& own) { return own.first == field.first; });
        });
    }
    // Tags, id and timestamps of the loaded entry are kept, so it still names the same stored
    // entry.
    WorldEntry entry(category, name, fields, loaded->tags, loaded->entry_id, loaded->created_at, loaded->updated_at);
    // set_field writes even an empty note, so clearing the cell clears the entry's notes.
    if (has_notes) entry.set_field(notes_key, note);
    return entry;
}

MapEntry AnalysisProposalEditorDialog::build_map_entry(const LoadedRecord& origin, const QString& kind,
                                                       const QString& name, const QString& note) const {
    MapEntryFields fields;
    // A loaded map entry keeps its position, size and colour even when its kind is changed.
    if (const auto* loaded = std::get_if<MapEntry>(&origin)) {
        fields = *loaded;
    } else if (MapEntry::DEFAULTS.contains(kind)) {
        const MapKindDefaults& defaults = MapEntry::DEFAULTS[kind];
        fields.x = MAP_WIDTH / 2.0;
        fields.y = MAP_HEIGHT / 2.0;
        fields.width = defaults.width;
        fields.height = defaults.height;
        fields.color = defaults.color;
    }
    fields.kind = kind;
    fields.name = name;
    fields.description = note;
    return MapEntry(fields);
}

// Links with the same signature as an earlier ticked row are dropped silently, keeping the first;
// for example two rows differing only in name case yield one link.
void AnalysisProposalEditorDialog::build_links(ManuscriptAnalysisProposal& edited) const {
    QSet<QString> seen;
    for (int row = 0; row < link_table->rowCount(); ++row) {
        if (!is_ticked(link_table, row)) continue;
        const LinkSpec link(cell_type(link_table, row, LINK_SOURCE_TYPE), cell_text(link_table, row, LINK_SOURCE_NAME),
                            cell_text(link_table, row, LINK_RELATION), cell_type(link_table, row, LINK_TARGET_TYPE),
                            cell_text(link_table, row, LINK_TARGET_NAME), cell_text(link_table, row, LINK_DESCRIPTION));
        // The import turns the row into a link record; that record's limits on the relation and the
        // description are checked now, with stand-ins for the two ends the import has yet to find.
        EntityLink(link.source_type(), QStringLiteral("source"), link.relation_type(), link.target_type(),
                   QStringLiteral("target"), link.description());
        // The same signature as the answer merge, so the edited list follows that merge's rule for
        // links.
        const QString signature = AnalysisAnswerMerge::link_signature(link);
        if (seen.contains(signature)) continue;
        seen.insert(signature);
        edited.link_specs.append(link);
    }
}

// Only the formal name is required; an empty previous name is allowed. Rows are keyed by
// case-folded (previous, canonical) names, and a repeat is dropped silently, keeping the first
// row.
void AnalysisProposalEditorDialog::build_identity_updates(ManuscriptAnalysisProposal& edited) const {
    QSet<QPair<QString, QString>> seen;
    for (int row = 0; row < identity_table->rowCount(); ++row) {
        if (!is_ticked(identity_table, row)) continue;
        const QString previous = cell_text(identity_table, row, IDENTITY_PREVIOUS);
        const QString canonical = cell_text(identity_table, row, IDENTITY_CANONICAL);
        if (canonical.isEmpty())
            throw ValueError(QStringLiteral("第 ") + row_number(row) + QStringLiteral(" 筆人物身分更新缺少正式名稱。"));
        const QPair<QString, QString> names{text::case_fold(previous), text::case_fold(canonical)};
        if (seen.contains(names)) continue;
        seen.insert(names);
        // An empty confidence cell becomes 中 rather than being stored empty.
        const QString confidence = cell_text(identity_table, row, IDENTITY_CONFIDENCE);
        edited.identity_updates.append(CharacterIdentityUpdate(
            previous, canonical, CanonicalEntityRegistry::split_value(cell_text(identity_table, row, IDENTITY_ALIASES)),
            cell_text(identity_table, row, IDENTITY_EVIDENCE), confidence.isEmpty() ? DEFAULT_CONFIDENCE : confidence));
    }
}

#include "moc_analysis_proposal_editor_dialog.cpp"
