// The built LV2 bundle's TTL files as hosts and validators read them: lv2_validate (the LV2 schemas)
// finds no error, and the statements parsed with sordi say what the parameter table says. Every
// parameter is a control input port and no patch property: a switch toggled, a choice an integer
// enumeration with a labelled scale point per choice, a number with its plain range; bounds,
// default and scale points are float literals (lv2lint's "lv2:maximum not a float"); the
// side-chain ports say so; and the plug-in's description is one a host may show (a mailto:
// address, a release version, no unlabelled preset).

#include "shell/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
const juce::File bundle{DRALVENOR_TEST_LV2_BUNDLE};
const std::string pluginUri = DRALVENOR_LV2_URI;

const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
const std::string atom = "http://lv2plug.in/ns/ext/atom#";
const std::string xsd = "http://www.w3.org/2001/XMLSchema#";
const std::string rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
const std::string rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
const std::string rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
const std::string rdfsRange = "http://www.w3.org/2000/01/rdf-schema#range";
const std::string patchWritable = "http://lv2plug.in/ns/ext/patch#writable";
const std::string portProperties = "http://lv2plug.in/ns/ext/port-props#";

// An N-Triples term: an IRI or blank node by its name, a literal by its text and datatype.
struct Term
{
    std::string text;
    bool literal = false;
    std::string datatype;
};

struct Triple
{
    Term subject, predicate, object;
};

// Reads one term at `position`: <iri>, _:blank, or "literal" with an optional ^^<datatype> or @lang.
std::optional<Term> readTerm(const std::string& line, std::size_t& position)
{
    while (position < line.size() && line[position] == ' ')
        ++position;
    if (position >= line.size())
        return std::nullopt;
    Term term;
    if (line[position] == '<')
    {
        const auto end = line.find('>', position);
        if (end == std::string::npos)
            return std::nullopt;
        term.text = line.substr(position + 1, end - position - 1);
        position = end + 1;
        return term;
    }
    if (line.compare(position, 2, "_:") == 0)
    {
        const auto end = line.find(' ', position);
        term.text = line.substr(position, end - position);
        position = end;
        return term;
    }
    if (line[position] != '"')
        return std::nullopt;
    term.literal = true;
    for (++position; position < line.size() && line[position] != '"'; ++position)
    {
        if (line[position] == '\\' && position + 1 < line.size())
            ++position;
        term.text += line[position];
    }
    ++position;
    if (line.compare(position, 3, "^^<") == 0)
    {
        const auto end = line.find('>', position);
        term.datatype = line.substr(position + 3, end - position - 3);
        position = end + 1;
    }
    else if (position < line.size() && line[position] == '@')
        position = line.find(' ', position);
    return term;
}

class Graph
{
public:
    void add(const juce::File& ttl, std::string& error)
    {
        juce::ChildProcess sordi;
        if (!sordi.start(juce::StringArray{"sordi", ttl.getFullPathName(), "file://" + ttl.getFullPathName()}))
        {
            error = "sordi (package sordi) is missing";
            return;
        }
        const auto text = sordi.readAllProcessOutput();
        if (sordi.getExitCode() != 0)
            error = "sordi refused " + ttl.getFileName().toStdString() + ":\n" + text.toStdString();
        for (const auto& line : juce::StringArray::fromLines(text))
        {
            const auto raw = line.toStdString();
            std::size_t position = 0;
            auto subject = readTerm(raw, position);
            auto predicate = readTerm(raw, position);
            auto object = readTerm(raw, position);
            if (subject && predicate && object)
                triples.push_back({*subject, *predicate, *object});
            else if (line.trim().isNotEmpty())
                error = "unreadable statement: " + raw;
        }
    }

    std::vector<Term> objects(const std::string& subject, const std::string& predicate) const
    {
        std::vector<Term> result;
        for (const auto& triple : triples)
            if (triple.subject.text == subject && triple.predicate.text == predicate)
                result.push_back(triple.object);
        return result;
    }

    std::optional<Term> object(const std::string& subject, const std::string& predicate) const
    {
        const auto found = objects(subject, predicate);
        EXPECT_LE(found.size(), 1u) << subject << " has " << found.size() << " " << predicate;
        return found.empty() ? std::nullopt : std::optional<Term>(found.front());
    }

    bool has(const std::string& subject, const std::string& predicate, const std::string& object) const
    {
        const auto found = objects(subject, predicate);
        return std::any_of(found.begin(), found.end(), [&](const Term& term) { return term.text == object; });
    }

    std::vector<std::string> subjectsWith(const std::string& predicate, const std::string& object) const
    {
        std::vector<std::string> result;
        for (const auto& triple : triples)
            if (triple.predicate.text == predicate && triple.object.text == object)
                result.push_back(triple.subject.text);
        return result;
    }

private:
    std::vector<Triple> triples;
};

const Graph& bundleGraph()
{
    static const Graph graph = [] {
        Graph parsed;
        for (const char* file : {"manifest.ttl", "dsp.ttl", "ui.ttl"})
        {
            std::string error;
            parsed.add(bundle.getChildFile(file), error);
            EXPECT_EQ(error, "");
        }
        return parsed;
    }();
    return graph;
}

// What the parameter table says a host should see: the range type, plain bounds and default, and
// for a choice the label of each index.
struct ExpectedParameter
{
    std::string range;
    double minimum, maximum, defaultValue;
    juce::StringArray choices;
    bool automatable;
};

std::map<std::string, ExpectedParameter> parameterTable()
{
    juce::ScopedJuceInitialiser_GUI juce;
    DralvenorAudioProcessor processor;
    std::map<std::string, ExpectedParameter> table;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr)
            continue;
        const auto& range = ranged->getNormalisableRange();
        ExpectedParameter expected{
            atom + "Float",         range.start, range.end, ranged->convertFrom0to1(ranged->getDefaultValue()), {},
            ranged->isAutomatable()};
        // A switch: a bool, or a 0/1 float that moves in whole steps.
        if (dynamic_cast<juce::AudioParameterBool*>(ranged) != nullptr
            || (range.start == 0.0f && range.end == 1.0f && range.interval == 1.0f))
            expected.range = atom + "Bool";
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(ranged))
        {
            expected.range = atom + "Int";
            expected.choices = choice->choices;
        }
        table[ranged->getParameterID().toStdString()] = expected;
    }
    return table;
}

double numberOf(const Term& literal) { return std::stod(literal.text); }

// The literal's datatype must be the range's: decimals for atom:Float, integers for atom:Int and
// atom:Bool (an atom:Bool is an int, 0 or 1).
void expectLiteralOfRange(const std::optional<Term>& literal, const std::string& range, const std::string& what)
{
    ASSERT_TRUE(literal.has_value()) << what << " is missing";
    ASSERT_TRUE(literal->literal) << what;
    if (range == atom + "Float")
        EXPECT_TRUE(literal->datatype == xsd + "decimal" || literal->datatype == xsd + "double")
            << what << " " << literal->text << " is not a float";
    else
        EXPECT_EQ(literal->datatype, xsd + "integer") << what << " " << literal->text;
}
} // namespace

TEST(Lv2Ttl, Lv2ValidateFindsNoError)
{
    // lv2_validate splits its arguments at spaces: it runs inside the bundle's folder.
    juce::ChildProcess validate;
    const juce::StringArray command{"sh", "-c", "cd \"$0\" && lv2_validate *.ttl", bundle.getFullPathName()};
    ASSERT_TRUE(validate.start(command)) << "lv2_validate (package lilv-utils) is missing";
    const auto report = validate.readAllProcessOutput();
    EXPECT_TRUE(report.contains("Found 0 errors")) << report;
    EXPECT_FALSE(report.contains("error:")) << report;
}

// The control input port whose lv2:name is `name`, or empty.
std::string controlInputPortNamed(const Graph& graph, const std::string& name)
{
    for (const auto& port : graph.objects(pluginUri, lv2 + "port"))
        if (graph.has(port.text, rdfType, lv2 + "ControlPort") && graph.has(port.text, rdfType, lv2 + "InputPort"))
            if (const auto portName = graph.object(port.text, lv2 + "name"); portName && portName->text == name)
                return port.text;
    return {};
}

TEST(Lv2Ttl, EveryParameterIsAControlPortOfItsKindWithTheBoundsDefaultAndLabelsOfTheParameterTable)
{
    const auto& graph = bundleGraph();
    const auto table = parameterTable();
    ASSERT_EQ(table.size(), 118u); // the first 117 and Look-Ahead
    // Ports only: properties beside them would give hosts two controls per parameter.
    EXPECT_TRUE(graph.objects(pluginUri, patchWritable).empty());
    EXPECT_TRUE(graph.subjectsWith(rdfType, lv2 + "Parameter").empty());
    // Skewed towards a start above 0: a host's logarithmic control comes closest.
    const std::set<std::string> logarithmic{"Attack_ch0", "Attack_ch1", "Release_ch0", "Release_ch1"};
    std::set<std::string> symbols;
    for (const auto& [identifier, expected] : table)
    {
        SCOPED_TRACE(identifier);
        const auto port = controlInputPortNamed(graph, identifier);
        ASSERT_FALSE(port.empty()) << "no control input port";
        const auto symbol = graph.object(port, lv2 + "symbol");
        ASSERT_TRUE(symbol.has_value());
        EXPECT_TRUE(std::regex_match(symbol->text, std::regex("[A-Za-z_][A-Za-z0-9_]*"))) << symbol->text;
        EXPECT_TRUE(symbols.insert(symbol->text).second) << symbol->text << " repeats";
        const bool isChoice = !expected.choices.isEmpty();
        const auto hasProperty = [&](const std::string& property) {
            return graph.has(port, lv2 + "portProperty", property);
        };
        EXPECT_EQ(hasProperty(lv2 + "toggled"), expected.range == atom + "Bool");
        EXPECT_EQ(hasProperty(lv2 + "integer"), isChoice);
        EXPECT_EQ(hasProperty(lv2 + "enumeration"), isChoice);
        EXPECT_EQ(hasProperty(portProperties + "logarithmic"), logarithmic.count(identifier) == 1);
        EXPECT_EQ(hasProperty(portProperties + "notAutomatic"), !expected.automatable);

        // Port values are floats.
        const auto minimum = graph.object(port, lv2 + "minimum");
        const auto maximum = graph.object(port, lv2 + "maximum");
        const auto defaultValue = graph.object(port, lv2 + "default");
        expectLiteralOfRange(minimum, atom + "Float", "lv2:minimum");
        expectLiteralOfRange(maximum, atom + "Float", "lv2:maximum");
        expectLiteralOfRange(defaultValue, atom + "Float", "lv2:default");
        if (!minimum || !maximum || !defaultValue)
            continue;
        const double tolerance = 1e-6 * std::max(1.0, std::abs(expected.maximum - expected.minimum));
        EXPECT_NEAR(numberOf(*minimum), expected.minimum, tolerance);
        EXPECT_NEAR(numberOf(*maximum), expected.maximum, tolerance);
        EXPECT_NEAR(numberOf(*defaultValue), expected.defaultValue, tolerance);

        // A choice labels each index; nothing else has scale points.
        std::map<int, std::string> labelled;
        for (const auto& point : graph.objects(port, lv2 + "scalePoint"))
        {
            const auto value = graph.object(point.text, rdfValue);
            const auto pointLabel = graph.object(point.text, rdfsLabel);
            expectLiteralOfRange(value, atom + "Float", "a scale point's rdf:value");
            ASSERT_TRUE(value && pointLabel);
            labelled[(int) numberOf(*value)] = pointLabel->text;
        }
        ASSERT_EQ(labelled.size(), (std::size_t) expected.choices.size());
        for (int index = 0; index < expected.choices.size(); ++index)
            EXPECT_EQ(labelled[index], expected.choices[index].toStdString()) << "scale point " << index;
    }

    // Hosts store a port's symbol and index with its value and automation: the choices keep the
    // places the bundles before gave them.
    for (const auto& [name, index] : {std::pair{"Oversampling", 11}, std::pair{"High-Pass-Order", 12}})
    {
        const auto port = controlInputPortNamed(graph, name);
        const auto portIndex = graph.object(port, lv2 + "index");
        const auto symbol = graph.object(port, lv2 + "symbol");
        ASSERT_TRUE(portIndex && symbol) << name;
        EXPECT_EQ(numberOf(*portIndex), index) << name;
        EXPECT_EQ(symbol->text, juce::String(name).replaceCharacter('-', '_').toStdString());
    }
}

TEST(Lv2Ttl, OnlyTheSideChainPortsAreMarkedAsSideChain)
{
    const auto& graph = bundleGraph();
    std::map<std::string, bool> sideChainBySymbol;
    for (const auto& port : graph.objects(pluginUri, lv2 + "port"))
        if (graph.has(port.text, rdfType, lv2 + "AudioPort") && graph.has(port.text, rdfType, lv2 + "InputPort"))
            if (const auto symbol = graph.object(port.text, lv2 + "symbol"))
                sideChainBySymbol[symbol->text] = graph.has(port.text, lv2 + "portProperty", lv2 + "isSideChain");
    const std::map<std::string, bool> expected{
        {"audio_in_1", false}, {"audio_in_2", false}, {"audio_in_3", true}, {"audio_in_4", true}};
    EXPECT_EQ(sideChainBySymbol, expected);
}

TEST(Lv2Ttl, DescribesAReleaseWithAMailAddressAndNoUnlabelledPreset)
{
    const auto& graph = bundleGraph();
    EXPECT_TRUE(graph.has(pluginUri, rdfType, lv2 + "Plugin"));
    EXPECT_TRUE(graph.has(pluginUri, rdfType, "http://usefulinc.com/ns/doap#Project"));

    const auto maintainer = graph.object(pluginUri, "http://usefulinc.com/ns/doap#maintainer");
    ASSERT_TRUE(maintainer.has_value());
    const auto mailbox = graph.object(maintainer->text, "http://xmlns.com/foaf/0.1/mbox");
    ASSERT_TRUE(mailbox.has_value());
    EXPECT_EQ(mailbox->text, "mailto:support@orvanti.example");

    // LV2 takes an odd minor or micro version, or a minor version 0, for a development build; the
    // release counts in even steps, the major version in hundreds of minor versions.
    const auto minor = graph.object(pluginUri, lv2 + "minorVersion");
    const auto micro = graph.object(pluginUri, lv2 + "microVersion");
    ASSERT_TRUE(minor && micro);
    EXPECT_EQ(numberOf(*minor), 2 * (100 * DRALVENOR_VERSION_MAJOR + DRALVENOR_VERSION_MINOR));
    EXPECT_EQ(numberOf(*micro), 2 * DRALVENOR_VERSION_PATCH);

    for (const auto& preset : graph.subjectsWith(rdfType, "http://lv2plug.in/ns/ext/presets#Preset"))
    {
        const auto label = graph.object(preset, rdfsLabel);
        EXPECT_TRUE(label && !label->text.empty()) << preset << " has no label";
    }
}
