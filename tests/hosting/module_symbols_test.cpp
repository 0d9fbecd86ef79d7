// The built module as the loader sees it: its dynamic symbol table (and the LV2 binary's) offers a
// host the format's entry points and nothing else, and a host can load, use and unload it more
// than once in one process.
// Anything more in the table joins the host's symbol namespace, where it can bind to another
// module's code; a unique symbol (STB_GNU_UNIQUE) there also makes the loader keep the module
// mapped for good.

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
const std::string modulePath = DRALVENOR_TEST_MODULE;

struct DynamicSymbol
{
    std::string name;
    unsigned char binding = STB_LOCAL;
    unsigned char type = STT_NOTYPE;
    bool defined = false;
};

struct DynamicSymbolTable
{
    std::vector<DynamicSymbol> symbols;
    std::string error;

    std::vector<const DynamicSymbol*> exported() const
    {
        std::vector<const DynamicSymbol*> result;
        for (const auto& symbol : symbols)
            if (symbol.defined && symbol.binding != STB_LOCAL)
                result.push_back(&symbol);
        return result;
    }
    bool imports(const std::string& name) const
    {
        return std::any_of(symbols.begin(), symbols.end(),
                           [&name](const DynamicSymbol& symbol) { return !symbol.defined && symbol.name == name; });
    }
};

// Reads .dynsym and its string table from the file itself (64-bit little-endian ELF, as built
// here), checking every offset against the file's size.
DynamicSymbolTable readDynamicSymbols(const std::string& path)
{
    DynamicSymbolTable table;
    const auto failed = [&table](std::string why) {
        table.error = std::move(why);
        return table;
    };
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto fits = [&bytes](std::uint64_t offset, std::uint64_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    };

    Elf64_Ehdr header{};
    if (!fits(0, sizeof header))
        return failed("cannot read an ELF header from " + path);
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr))
        return failed(path + " is not a 64-bit little-endian ELF file");
    if (!fits(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)))
        return failed("section headers lie outside the file");
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));

    const auto dynsym = std::find_if(sections.begin(), sections.end(),
                                     [](const Elf64_Shdr& section) { return section.sh_type == SHT_DYNSYM; });
    if (dynsym == sections.end())
        return failed("no dynamic symbol table");
    if (dynsym->sh_entsize != sizeof(Elf64_Sym) || dynsym->sh_link >= sections.size()
        || !fits(dynsym->sh_offset, dynsym->sh_size))
        return failed("malformed dynamic symbol table");
    const Elf64_Shdr& strings = sections[dynsym->sh_link];
    if (!fits(strings.sh_offset, strings.sh_size))
        return failed("dynamic string table lies outside the file");

    // Entry 0 is the reserved null symbol.
    for (std::uint64_t offset = sizeof(Elf64_Sym); offset + sizeof(Elf64_Sym) <= dynsym->sh_size;
         offset += sizeof(Elf64_Sym))
    {
        Elf64_Sym entry{};
        std::memcpy(&entry, bytes.data() + dynsym->sh_offset + offset, sizeof entry);
        if (entry.st_name >= strings.sh_size)
            return failed("symbol name outside the string table");
        const char* name = bytes.data() + strings.sh_offset + entry.st_name;
        const std::size_t length = strnlen(name, strings.sh_size - entry.st_name);
        table.symbols.push_back({std::string(name, length), static_cast<unsigned char>(ELF64_ST_BIND(entry.st_info)),
                                 static_cast<unsigned char>(ELF64_ST_TYPE(entry.st_info)),
                                 entry.st_shndx != SHN_UNDEF});
    }
    return table;
}

bool isLoaded(const std::string& path)
{
    // RTLD_NOLOAD finds a module already mapped, and counts one more reference to it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}
} // namespace

struct LoadableBinary
{
    const char* format;
    std::string path;
    std::vector<std::string> entryPoints;
};

// Each format's binary offers its host that format's entry points, as functions, and nothing else.
const LoadableBinary loadableBinaries[] = {
    {"VST3", modulePath, {"GetPluginFactory", "ModuleEntry", "ModuleExit"}},
    {"LV2", DRALVENOR_TEST_LV2_BINARY, {"lv2_descriptor", "lv2ui_descriptor"}},
};

TEST(ModuleSymbols, EachFormatsBinaryExportsItsEntryPointsAsFunctionsAndNothingElse)
{
    for (const auto& binary : loadableBinaries)
    {
        SCOPED_TRACE(binary.format);
        const auto table = readDynamicSymbols(binary.path);
        ASSERT_TRUE(table.error.empty()) << table.error;
        // The reader walks the whole table: the binary takes operator new from the C++ runtime.
        ASSERT_TRUE(table.imports("_Znwm")) << "the reader missed the binary's imports";

        std::vector<std::string> names;
        std::string unexpected;
        int unique = 0;
        for (const auto* symbol : table.exported())
        {
            names.push_back(symbol->name);
            unique += symbol->binding == STB_GNU_UNIQUE ? 1 : 0;
            if (std::find(binary.entryPoints.begin(), binary.entryPoints.end(), symbol->name)
                == binary.entryPoints.end())
            {
                unexpected += "\n  " + symbol->name + (symbol->binding == STB_GNU_UNIQUE ? " (unique)" : "");
                continue;
            }
            EXPECT_EQ(symbol->type, STT_FUNC) << symbol->name;
            EXPECT_EQ(symbol->binding, STB_GLOBAL) << symbol->name;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, binary.entryPoints) << names.size() << " exported symbols, " << unique
                                             << " of them unique; beyond the entry points:" << unexpected;
    }
}

TEST(ModuleLifetime, LoadsCreatesItsComponentAndUnloadsTwiceInOneProcess)
{
    ASSERT_FALSE(isLoaded(modulePath)) << "the module was mapped before the test loaded it";
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE("load " + std::to_string(round));
        void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto* moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
        auto* moduleExit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
        auto* getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*) ()>(dlsym(module, "GetPluginFactory"));
        ASSERT_TRUE(moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
        ASSERT_TRUE(moduleEntry(module));

        // As a host does: the factory makes the audio component, which builds the whole plug-in.
        Steinberg::IPluginFactory* factory = getFactory();
        ASSERT_NE(factory, nullptr);
        int components = 0;
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info{};
            ASSERT_EQ(factory->getClassInfo(i, &info), Steinberg::kResultOk);
            if (std::strcmp(info.category, kVstAudioEffectClass) != 0)
                continue;
            void* instance = nullptr;
            ASSERT_EQ(factory->createInstance(info.cid, Steinberg::Vst::IComponent_iid, &instance),
                      Steinberg::kResultOk);
            ASSERT_NE(instance, nullptr);
            static_cast<Steinberg::Vst::IComponent*>(instance)->release();
            ++components;
        }
        EXPECT_EQ(components, 1);
        factory->release();

        EXPECT_TRUE(moduleExit());
        ASSERT_EQ(dlclose(module), 0) << dlerror();
        EXPECT_FALSE(isLoaded(modulePath)) << "the module stayed mapped after the host let it go";
    }
}
