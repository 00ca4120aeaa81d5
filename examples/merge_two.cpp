// merge_two: joins two .docx files with the installed libquirebind, as a program outside this
// project would, using its public header only. The chapter starts on a new page.
//
//   c++ -std=c++20 merge_two.cpp $(pkg-config --cflags --libs quirebind) -o merge_two
//   ./merge_two master.docx chapter.docx out.docx
#include <quirebind/quirebind.h>

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: merge_two MASTER.docx CHAPTER.docx OUT.docx\n";
        return 2;
    }
    quirebind::MergeDocument master;
    master.path = argv[1];
    quirebind::MergeDocument chapter;
    chapter.path = argv[2];
    chapter.settings.set("start", "new-page");
    try {
        quirebind::merge({master, chapter}, argv[3]);
    } catch (const quirebind::Error& e) {
        std::cerr << "merge_two: " << e.what() << "\n";
        return 1;
    }
    std::cout << "merged with libquirebind " << quirebind::version() << "\n";
    return 0;
}
