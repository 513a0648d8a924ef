#pragma once
// The author's hand correction of an analysis proposal before anything is stored: rename records,
// change their kind, leave rows out, add records, links and identity reveals. Applying builds a
// new proposal for the page to preview and import; the book is not touched here. Modal, and lives
// only while it is open.
#include "app/manuscript_analysis/manuscript_analysis_proposal.h"
#include "app/world/world_categories.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

class QComboBox;
class QPushButton;
class QTabWidget;
class QTableWidget;
class WorldSchemaRegistry;

class AnalysisProposalEditorDialog : public QDialog {
    Q_OBJECT
public:
    enum EntityColumn { ENTITY_INCLUDE, ENTITY_TYPE, ENTITY_NAME, ENTITY_NOTE };
    enum LinkColumn {
        LINK_INCLUDE,
        LINK_SOURCE_TYPE,
        LINK_SOURCE_NAME,
        LINK_RELATION,
        LINK_TARGET_TYPE,
        LINK_TARGET_NAME,
        LINK_DESCRIPTION
    };
    enum IdentityColumn {
        IDENTITY_INCLUDE,
        IDENTITY_PREVIOUS,
        IDENTITY_CANONICAL,
        IDENTITY_ALIASES,
        IDENTITY_CONFIDENCE,
        IDENTITY_EVIDENCE
    };

    // The registry gives the world categories offered as kinds; `allowed_link_types` the types a
    // link end may take. Neither is read again after construction, and `proposal` is not changed.
    AnalysisProposalEditorDialog(const ManuscriptAnalysisProposal& proposal, const WorldSchemaRegistry& schema_registry,
                                 const QSet<QString>& allowed_link_types, QWidget* parent = nullptr);

    // The edited proposal after a successful "套用到預覽"; absent before that and after "取消".
    const std::optional<ManuscriptAnalysisProposal>& edited_proposal() const { return edited_; }

    // The three "新增…" buttons: a new row with its defaults, its tab shown and the cursor on its
    // first name cell.
    void add_entity_row();
    void add_link_row();
    void add_identity_row();
    // "套用到預覽": builds the edited proposal and accepts, or shows the first refusal in the box
    // "無法套用人工修正" and stays open with every edit kept.
    void apply();
    // The edited proposal from the ticked rows, table by table; ValueError with the first refusal.
    ManuscriptAnalysisProposal build_proposal() const;

    QTabWidget* tabs = nullptr;
    QTableWidget* entity_table = nullptr;
    QTableWidget* link_table = nullptr;
    QTableWidget* identity_table = nullptr;
    QPushButton* add_entity_button = nullptr;
    QPushButton* add_link_button = nullptr;
    QPushButton* add_identity_button = nullptr;
    QPushButton* apply_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    // (type key, label) in the order a type cell offers them.
    using TypeChoices = QList<QPair<QString, QString>>;
    // The record an entity row was loaded from (none for a row added here); its kind is the
    // family of the row's type at load time.
    using LoadedRecord = std::variant<std::monostate, Character, WorldEntry, MapEntry>;

    void append_entity_row(const QString& type, const QString& name, const QString& note, LoadedRecord record);
    void append_link_row(const QString& source_type, const QString& source_name, const QString& relation,
                         const QString& target_type, const QString& target_name, const QString& description);
    void append_identity_row(const QString& previous_name, const QString& canonical_name, const QString& aliases,
                             const QString& confidence, const QString& evidence);

    void build_entities(ManuscriptAnalysisProposal& edited) const;
    void build_links(ManuscriptAnalysisProposal& edited) const;
    void build_identity_updates(ManuscriptAnalysisProposal& edited) const;
    // The record of one ticked entity row, through the record's own checks.
    Character build_character(const LoadedRecord& origin, const QString& name, const QString& note) const;
    WorldEntry build_world_entry(const LoadedRecord& origin, const QString& category, const QString& name,
                                 const QString& note) const;
    MapEntry build_map_entry(const LoadedRecord& origin, const QString& kind, const QString& name,
                             const QString& note) const;

    ManuscriptAnalysisProposal proposal_;
    QList<CategorySchema> schemas_;
    TypeChoices entity_choices_;
    TypeChoices link_choices_;
    QList<LoadedRecord> entity_origins_;
    std::optional<ManuscriptAnalysisProposal> edited_;
};
