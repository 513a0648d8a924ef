#pragma once
// The only writer of AI chapter drafts into novel.json. After the author has confirmed a proposal,
// apply checks that the novel is still the one the draft was made from, snapshots novel.json
// ("auto_write"), writes the whole novel atomically, reads it back to verify the chapter, and puts
// the snapshot back when any step of the write fails. Every outcome but an unreadable novel is
// reported in the result.
//
// Threads: runs on the GUI thread. It holds novel.json's lock from its first read to the end of a
// restore, so no other writer of the process runs between the hash check and the write.
#include "app/auto_writer/auto_write_proposal.h"
#include "app/chapters/novel_document.h"
#include "app/chapters/novel_repository.h"
#include "app/chapters/novel_version_manager.h"
#include "app/common/apply_result.h"

#include <QString>

class ProposalApplier {
public:
    // The folder is resolved, not validated.
    explicit ProposalApplier(const QString& project_root);
    virtual ~ProposalApplier() = default;

    // Raises the store's RuntimeError ("無法讀取小說資料：" + cause) when novel.json cannot be read
    // at the start; everything else is in the result. A passed result holds the snapshot's path and
    // the written chapter's id (for new, the new chapter's).
    ApplyResult apply(const AutoWriteProposal& proposal) const;

    const QString& project_root() const { return project_root_; }
    const NovelRepository& repository() const { return repository_; }
    const NovelVersionManager& versions() const { return versions_; }

protected:
    // The write and the read-back of the apply (seams for tests of their failures).
    virtual void save(const NovelDocument& document) const;
    virtual NovelDocument read_back() const;

private:
    QString project_root_;
    NovelRepository repository_;
    NovelVersionManager versions_;
};
