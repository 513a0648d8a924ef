#pragma once
// What a clean-up of the references to one character or world entry removes (counted before it
// runs), and what a clean-up did. Both immutable.
#include <QString>

#include <optional>

class CascadePreview {
public:
    // (Every member has an initialiser so that a designated initialiser may name only some of them.)
    struct Fields {
        QString entity_type{};  // "character", or "world:" + the entry's category key
        QString entity_id{};
        QString entity_name{};  // the record's name when the references were counted
        int entity_links = 0;       // links that start or end at the record
        int graph_relations = 0;    // graph relations touching a node of the character (0 for a world entry)
        int character_fields = 0;   // relationship lines of characters that refer to the record
        int world_fields = 0;       // reference fields of world entries that refer to the record

        bool operator==(const Fields& other) const = default;
    };

    explicit CascadePreview(Fields fields) : f_(std::move(fields)) {}

    const QString& entity_type() const { return f_.entity_type; }
    const QString& entity_id() const { return f_.entity_id; }
    const QString& entity_name() const { return f_.entity_name; }
    int entity_links() const { return f_.entity_links; }
    int graph_relations() const { return f_.graph_relations; }
    int character_fields() const { return f_.character_fields; }
    int world_fields() const { return f_.world_fields; }
    const Fields& fields() const { return f_; }

    // The sum of the four counts.
    int total() const;
    // Five lines joined by line feeds: the four counts, then the total, as the author reads them.
    QString summary() const;

    bool operator==(const CascadePreview& other) const = default;

private:
    Fields f_;
};

class CascadeDeleteResult {
public:
    explicit CascadeDeleteResult(CascadePreview preview, std::optional<QString> backup_path = std::nullopt)
        : preview_(std::move(preview)), backup_path_(std::move(backup_path)) {}

    // The counts taken at the start of the clean-up.
    const CascadePreview& preview() const { return preview_; }
    // The whole-book backup taken before anything changed; none when there was nothing to remove.
    const std::optional<QString>& backup_path() const { return backup_path_; }

private:
    CascadePreview preview_;
    std::optional<QString> backup_path_;
};
