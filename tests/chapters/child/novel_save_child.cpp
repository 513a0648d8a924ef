// Child of the crash-safety test: saves two versions of a novel in turn into the given path until
// it is killed. It prints "ready" once the documents are built and "saved" after each save.
#include "app/chapters/novel_repository.h"
#include "tests/chapters/child/crash_documents.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const NovelRepository repository(QString::fromLocal8Bit(argv[1]));
    const NovelDocument versions[2] = {crash_documents::version(0), crash_documents::version(1)};
    std::printf("ready\n");
    std::fflush(stdout);
    for (unsigned long i = 0;; ++i) {
        repository.save(versions[i % 2]);
        std::printf("saved\n");
        std::fflush(stdout);
    }
}
