// Prints the size and alignment of every type of the public headers whose layout a program
// built against the library depends on, one per line, for check_abi.py.
#include <quirebind/quirebind.h>

#include <cstdio>

#define QUIREBIND_PRINT_LAYOUT(type)                                                               \
    std::printf("layout %s %zu %zu\n", #type, sizeof(quirebind::type), alignof(quirebind::type))

int main()
{
    QUIREBIND_PRINT_LAYOUT(MergeDocument);
    QUIREBIND_PRINT_LAYOUT(DocumentSettings);
    QUIREBIND_PRINT_LAYOUT(Settings);
    QUIREBIND_PRINT_LAYOUT(Recipe);
    QUIREBIND_PRINT_LAYOUT(SettingInfo);
    QUIREBIND_PRINT_LAYOUT(SettingValue);
    QUIREBIND_PRINT_LAYOUT(Error);
    QUIREBIND_PRINT_LAYOUT(RecipeError);
    QUIREBIND_PRINT_LAYOUT(SettingError);
    QUIREBIND_PRINT_LAYOUT(OutputRefused);
    QUIREBIND_PRINT_LAYOUT(EmptyFolder);
    QUIREBIND_PRINT_LAYOUT(Progress);
    return 0;
}
