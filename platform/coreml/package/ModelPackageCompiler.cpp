/*
 * Turns a model package folder or a lone model file into a compiled bundle in a new temporary
 * folder and returns the bundle's path. Data moves one way: the manifest gives the model file and
 * weights folder, the model file is decoded, its weight references and description are checked
 * against the files and the program, and program text and JSON metadata are built from the result.
 * Both texts are parsed again before anything is written, so a refusal up to that point leaves
 * nothing on disk. The program is changed in memory on the way, when flexible shapes are added as
 * a function attribute, so that step has to come before printing. Problems are reported by
 * throwing ModelPackageError through one helper, and a folder guard deletes a half-written bundle
 * when that happens.
 */
#include "platform/coreml/package/ModelPackageCompiler.h"

#include "platform/coreml/MLMultiArrayDataType.h"
#include "platform/coreml/package/ModelFileContents.h"
#include "platform/coreml/package/ModelPackageError.h"
#include "platform/coreml/program/BundleMetadata.h"
#include "platform/coreml/program/MilParser.h"
#include "platform/coreml/program/MilTextWriter.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"
#include "platform/foundation/JsonWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::coreml::package {
namespace {

namespace fs = std::filesystem;
using namespace program;
using foundation::JsonValue;

// A model file larger than protobuf's own ceiling is not one.
constexpr std::uintmax_t maximumModelFileSize = std::uintmax_t{2} << 30;
// The limit is inclusive: a manifest of exactly 1,048,576 bytes is still read.
constexpr std::uintmax_t maximumManifestSize = std::uintmax_t{1} << 20;

// Being noreturn, this lets callers test a pointer or an optional and use it on the next line
// without an else, and lets lambdas end in a refusal without returning a value.
[[noreturn]] void refuse(const std::string& what) {
    throw ModelPackageError(what);
}

// Reads a whole file whose size must not exceed `limit`. `what` is only the wording used in the
// messages. An empty file gives an empty string, which is left to the parser or decoder to judge.
std::string readSmallFile(const fs::path& path, std::uintmax_t limit, const std::string& what) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) refuse("The model package has no " + what + " (" + path.string() + ").");
    const auto size = fs::file_size(path, error);
    if (error || size > limit) refuse("The " + what + " of the model package is too large or unreadable.");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) refuse("Cannot read the " + what + " of the model package: " + std::strerror(errno) + ".");
    // The buffer gets the size measured above and is never enlarged, so a file that grows
    // meanwhile cannot push the read past `limit`.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for example because it shrank after it was measured.
        // The loop leaves `done` short and the comparison after the close turns that into a
        // refusal.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (done != bytes.size()) refuse("Cannot read the " + what + " of the model package completely.");
    return bytes;
}

// True when `path`, with every link resolved, lies inside `root`.
bool isInside(const fs::path& path, const fs::path& root) {
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts do not exist, so this tells where a
    // path would lie, not that it is there. Callers test existence separately.
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return false;
    const fs::path base = fs::weakly_canonical(root, error);
    if (error) return false;
    auto r = resolved.begin();
    // The comparison goes component by component rather than by characters, so "/a/pkg2/x" does
    // not count as inside "/a/pkg". Running out of components in `resolved` first means the path
    // lies above the root.
    for (auto b = base.begin(); b != base.end(); ++b, ++r)
        if (r == resolved.end() || *r != *b) return false;
    // Reached when all of the root's components matched, which includes the case where the path is
    // the root itself.
    return true;
}

// Judges the text alone, without touching the disk: "a/model.mlmodel" passes, while "", "/a",
// "./a" and "a/../b" are refused, the last even though it would resolve to "b". Links are left to
// isInside.
bool isSafeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    for (const auto& component : fs::path(path))
        if (component == ".." || component == ".") return false;
    return true;
}

// What the later steps need to know about where things lie, for a package and for a lone model
// file alike. Without a weights folder, a program that references a weight file is refused.
struct Located {
    fs::path model;
    std::optional<fs::path> weights; // the folder `@model_path/weights` means
    fs::path root;                   // what weight files must stay inside
};

// Reads the manifest and finds the root model and the weights folder. Each listed item must be
// complete and present, including items that the compilation does not use, so one broken entry
// refuses the package.
Located locatePackage(const fs::path& package) {
    const fs::path manifestPath = package / "Manifest.json";
    // A link may not lead the manifest, and with it every item path, out of
    // the package, just as the model and weight files may not leave it.
    if (!isInside(manifestPath, package))
        refuse("The model package's Manifest.json is a link that leaves the package.");
    const std::string text = readSmallFile(manifestPath, maximumManifestSize, "Manifest.json");
    // Parsing inside a lambda lets `manifest` be const and still turns the parser's exceptions
    // into the package error type.
    const JsonValue manifest = [&] {
        try {
            return foundation::parseJson(text, 16);
        } catch (const std::exception& error) {
            refuse("The model package's Manifest.json is not valid JSON: " + std::string(error.what()));
        }
    }();
    if (!manifest.asObject()) refuse("The model package's Manifest.json is not a JSON object.");
    const JsonValue* version = manifest.find("fileFormatVersion");
    if (version == nullptr || !version->asString())
        refuse("The model package's Manifest.json has no fileFormatVersion.");
    {
        const std::string& v = *version->asString();
        int parts = 0;
        bool digits = true;
        std::size_t start = 0;
        // Walks the parts between dots. The condition is <= so that an empty part after a trailing
        // dot is seen too: for "1.0." the last round has start = end = 4, which clears `digits`.
        // An empty version string fails in the same way.
        while (start <= v.size()) {
            const std::size_t end = std::min(v.find('.', start), v.size());
            // find_first_not_of yields the dot itself, or npos for the last part, when the part is
            // all digits; both are >= end. For "1.x.0" it yields 2 while end is 3, so the part is
            // rejected.
            digits = digits && end > start && v.find_first_not_of("0123456789", start) >= end;
            ++parts;
            start = end + 1;
        }
        // The version needs exactly three numeric parts with the first being "1": "1.0.0" and
        // "1.2.3" pass, "1.0", "2.0.0" and "01.0.0" do not.
        if (!digits || parts != 3 || v.substr(0, v.find('.')) != "1")
            refuse("The model package has the file format version \"" + v + "\"; only version 1 is supported.");
    }
    const JsonValue* entries = manifest.find("itemInfoEntries");
    const JsonValue* rootIdentifier = manifest.find("rootModelIdentifier");
    if (entries == nullptr || !entries->asObject()) refuse("The model package's Manifest.json has no itemInfoEntries.");
    if (rootIdentifier == nullptr || !rootIdentifier->asString())
        refuse("The model package's Manifest.json has no rootModelIdentifier.");
    const fs::path data = package / "Data";
    Located located;
    located.root = package;
    bool foundRoot = false;
    for (const auto& [identifier, entry] : *entries->asObject()) {
        std::map<std::string, std::string> fields;
        for (const char* key : {"path", "name", "author", "description"}) {
            const JsonValue* value = entry.find(key);
            if (value == nullptr || !value->asString())
                refuse("The model package's item \"" + identifier + "\" lacks its \"" + key + "\".");
            fields[key] = *value->asString();
        }
        if (!isSafeRelativePath(fields["path"]))
            refuse("The model package's item \"" + identifier + "\" has the path \"" + fields["path"] +
                   "\", which leaves the package.");
        // Item paths count from the Data folder, but the containment check below uses the whole
        // package as its boundary. The textual check comes first because joining an absolute path
        // with `/` would discard `data`.
        const fs::path item = data / fields["path"];
        std::error_code error;
        if (!fs::exists(item, error) || !isInside(item, package))
            refuse("The model package's item \"" + identifier + "\" (" + fields["path"] + ") does not exist.");
        // The identifier is the entry's key in the manifest, not its name field, so the root model
        // is found whatever it is called.
        if (identifier == *rootIdentifier->asString()) {
            if (!fs::is_regular_file(item, error)) refuse("The model package's root model is not a file.");
            located.model = item;
            foundRoot = true;
        }
        // The weights folder is recognised by name and author together, since the manifest has no
        // separate field pointing to it. If several items match, the last one visited is used.
        if (fields["name"] == "weights" && fields["author"] == "com.apple.CoreML") {
            if (!fs::is_directory(item, error)) refuse("The model package's weights item is not a folder.");
            located.weights = item;
        }
    }
    if (!foundRoot)
        refuse("The model package's root model \"" + *rootIdentifier->asString() + "\" is not among its items.");
    // Without a weights item, a "weights" folder next to the model file is taken: for
    // Data/a/model.mlmodel that is Data/a/weights. If that is absent too, the field stays empty,
    // which is fine for a program without weight files.
    if (!located.weights) {
        std::error_code error;
        if (fs::is_directory(located.model.parent_path() / "weights", error))
            located.weights = located.model.parent_path() / "weights";
    }
    return located;
}

// Every weight file the program references, by its "@model_path/..." path.
void collectWeightPaths(const MilValue& value, std::set<std::string>& paths) {
    // The set keeps each path once, so a file shared by many constants is later looked up,
    // measured and copied a single time. The recursion below reaches blobs held within lists,
    // tuples and dictionaries.
    if (value.kind == MilValue::Kind::blob) paths.insert(value.blob.path);
    for (const auto& element : value.elements) collectWeightPaths(element, paths);
}

// Visits literals in arguments, attributes and nested blocks. checkWeightOffsets must walk the
// same places: it looks sizes up by path, and a blob found there but not here would have no entry.
void collectWeightPaths(const MilBlock& block, std::set<std::string>& paths) {
    for (const auto& operation : block.operations) {
        for (const auto& argument : operation.arguments)
            for (const auto& item : argument.items)
                if (const auto* literal = std::get_if<MilLiteral>(&item)) collectWeightPaths(literal->value, paths);
        for (const auto& attribute : operation.attributes) collectWeightPaths(attribute.value.value, paths);
        for (const auto& nested : operation.blocks) collectWeightPaths(nested, paths);
    }
}

// Needs `sizes` to hold each path the block references, because at() throws std::out_of_range for
// an unknown one. The caller fills the map from collectWeightPaths first.
void checkWeightOffsets(const MilBlock& block, const std::map<std::string, std::uintmax_t>& sizes) {
    // A lambda cannot call itself by name, so it receives itself as `self` to descend into nested
    // values.
    auto check = [&](const MilValue& value, auto& self) -> void {
        if (value.kind == MilValue::Kind::blob) {
            const auto size = sizes.at(value.blob.path);
            // At least 64 bytes must remain from the offset on. In a file of 1000 bytes, offset
            // 936 passes and 937 is refused. Testing offset > size first keeps the unsigned
            // subtraction from wrapping to a huge number.
            if (value.blob.offset > size || size - value.blob.offset < 64)
                refuse("The weight reference at offset " + std::to_string(value.blob.offset) +
                       " lies past the end of " + value.blob.path + ".");
        }
        for (const auto& element : value.elements) self(element, self);
    };
    for (const auto& operation : block.operations) {
        for (const auto& argument : operation.arguments)
            for (const auto& item : argument.items)
                if (const auto* literal = std::get_if<MilLiteral>(&item)) check(literal->value, check);
        for (const auto& attribute : operation.attributes) check(attribute.value.value, check);
        for (const auto& nested : operation.blocks) checkWeightOffsets(nested, sizes);
    }
}

// The described features of one function of the program.
struct Described {
    // The pointers refer to vectors inside the ModelFileContents, so the model must outlive this
    // and those vectors must not be changed while it is in use. Changing the program's functions
    // does not affect them.
    const std::vector<PackageFeature>* inputs = nullptr;
    const std::vector<PackageFeature>* outputs = nullptr;
    const std::vector<PackageFeature>* states = nullptr;
};

// Finds the description that belongs to a program function. No result means nothing describes it,
// and the caller then neither checks it nor adds flexible shapes.
std::optional<Described> describedFunction(const ModelFileContents& model, const std::string& name) {
    for (const auto& function : model.functions)
        if (function.name == name) return Described{&function.inputs, &function.outputs, &function.states};
    // Without per-function descriptions, the model-level features describe the sole function
    // whatever its name, or "main" when there are several. Other functions stay undescribed rather
    // than being measured against features that are not theirs.
    if (model.functions.empty() && (model.program.functions.size() == 1 || name == "main"))
        return Described{&model.inputs, &model.outputs, &model.states};
    return std::nullopt;
}

MilValue integerScalar(std::int64_t value) {
    MilValue result;
    result.scalar = value;
    return result;
}

MilValue stringScalar(const std::string& text) {
    MilValue result;
    result.scalar = text;
    return result;
}

// Builds the list form the shape attribute uses for both shapes and bounds: {1, 16} becomes a list
// of two integer scalars. An empty vector gives an empty list.
MilValue dimsValue(const std::vector<std::int64_t>& dims) {
    MilValue result;
    result.kind = MilValue::Kind::list;
    for (const auto dim : dims) result.elements.push_back(integerScalar(dim));
    return result;
}

MilType tensorType(MilDataType dataType, std::vector<std::int64_t> shape) {
    MilType type;
    type.dataType = dataType;
    type.shape = std::move(shape);
    return type;
}

MilType compound(MilType::Kind kind, std::vector<MilType> elements) {
    MilType type;
    type.kind = kind;
    type.elements = std::move(elements);
    return type;
}

// The runtime enforces flexible shapes from a function attribute, while a
// package records them in its description: write the one from the other.
void addFlexibleShapeInformation(MilFunction& function, const std::vector<PackageFeature>& inputs) {
    // An attribute the program already carries wins over the description and is left untouched,
    // which also prevents writing it twice.
    for (const auto& attribute : function.attributes)
        if (attribute.name == "FlexibleShapeInformation") return;
    std::vector<const PackageFeature*> ranged, enumerated;
    for (const auto& input : inputs) {
        if (!input.isFlexible()) continue;
        const MilNamedValue* declared = nullptr;
        for (const auto& candidate : function.inputs)
            if (candidate.name == input.name) declared = &candidate;
        // Only inputs the function declares as tensors can be given flexible shapes; others are
        // passed over here without an error.
        if (declared == nullptr || !declared->type.isTensor()) continue;
        const std::size_t rank = declared->type.rank();
        // The default shape must have the declared rank even when ranges or enumerated shapes are
        // given. For a declared rank of 2, a default of [1, 16] fits, while an empty default
        // refuses the model.
        bool fits = input.shape.size() == rank && (input.shapeRange.empty() || input.shapeRange.size() == rank);
        for (const auto& shape : input.enumeratedShapes) fits = fits && shape.size() == rank;
        if (!fits)
            refuse("The flexible shapes described for the input \"" + input.name + "\" do not have its rank " +
                   std::to_string(rank) + ".");
        (input.shapeRange.empty() ? enumerated : ranged).push_back(&input);
    }
    // With no flexible input the attribute is left out altogether, not written empty.
    if (ranged.empty() && enumerated.empty()) return;
    const MilType shapeType = tensorType(MilDataType::int32, {unknownDimension});
    const MilType stringType = tensorType(MilDataType::string, {});
    // Appends one named section to the type and to the value together. The two lists must stay in
    // step, since the type at a position describes the value at the same position.
    auto section = [&](const std::string& name, const MilType& valueType, MilValue dict, MilLiteral& into) {
        into.type.elements.push_back(
            compound(MilType::Kind::tuple, {stringType, compound(MilType::Kind::dict, {stringType, valueType})}));
        MilValue entry;
        entry.kind = MilValue::Kind::tuple;
        entry.elements = {stringScalar(name), std::move(dict)};
        into.value.elements.push_back(std::move(entry));
    };
    MilLiteral information;
    information.type.kind = MilType::Kind::tuple;
    information.value.kind = MilValue::Kind::tuple;
    MilValue defaults;
    defaults.kind = MilValue::Kind::dict;
    // A dictionary value holds its keys and values alternately in one flat list, so each insertion
    // adds a pair. Inputs x and y give x, shape of x, y, shape of y; a single push would shift
    // every later pair.
    for (const auto* input : ranged)
        defaults.elements.insert(defaults.elements.end(), {stringScalar(input->name), dimsValue(input->shape)});
    for (const auto* input : enumerated)
        defaults.elements.insert(defaults.elements.end(), {stringScalar(input->name), dimsValue(input->shape)});
    section("DefaultShapes", shapeType, std::move(defaults), information);
    if (!ranged.empty()) {
        MilValue ranges;
        ranges.kind = MilValue::Kind::dict;
        // An input x with bounds [1, 1] and [1, 512] becomes x -> [[1, 1], [1, 512]], one pair per
        // dimension. A negative upper bound is passed on unchanged.
        for (const auto* input : ranged) {
            MilValue list;
            list.kind = MilValue::Kind::list;
            for (const auto& [lower, upper] : input->shapeRange) list.elements.push_back(dimsValue({lower, upper}));
            ranges.elements.insert(ranges.elements.end(), {stringScalar(input->name), std::move(list)});
        }
        MilType listType = compound(MilType::Kind::list, {tensorType(MilDataType::int32, {2})});
        section("RangeDims", listType, std::move(ranges), information);
    }
    if (!enumerated.empty()) {
        // `enumerated` holds inputs without ranges that are flexible nonetheless, so their lists
        // are not empty and there is at least one combination.
        const std::size_t combinations = enumerated.front()->enumeratedShapes.size();
        for (const auto* input : enumerated)
            if (input->enumeratedShapes.size() != combinations)
                refuse("The inputs with enumerated shapes list different numbers of shapes (\"" + input->name + "\").");
        MilValue all;
        all.kind = MilValue::Kind::dict;
        // Shapes are combined by position, not crossed: with three shapes each for x and y there
        // are three entries, "shapes0" to "shapes2", and entry i pairs the i-th shape of x with
        // the i-th of y. This is why the counts must agree.
        for (std::size_t i = 0; i < combinations; ++i) {
            MilValue combination;
            combination.kind = MilValue::Kind::dict;
            for (const auto* input : enumerated)
                combination.elements.insert(combination.elements.end(),
                                            {stringScalar(input->name), dimsValue(input->enumeratedShapes[i])});
            all.elements.insert(all.elements.end(),
                                {stringScalar("shapes" + std::to_string(i)), std::move(combination)});
        }
        section("EnumeratedShapes", compound(MilType::Kind::dict, {stringType, shapeType}), std::move(all),
                information);
    }
    function.attributes.push_back({"FlexibleShapeInformation", std::move(information)});
}

std::string dimsText(const std::vector<std::int64_t>& dims) {
    std::string text = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(dims[i]);
    return text + "]";
}

// Describes one feature for the metadata. Flags are written as the strings "1" and "0", and shapes
// as text such as "[1, 3]", not as JSON numbers or arrays.
JsonValue featureJson(const PackageFeature& feature) {
    JsonValue::Object object;
    object["name"] = feature.name;
    object["shortDescription"] = feature.shortDescription;
    object["type"] = feature.isState ? "State" : "MultiArray";
    std::string typeText = "MultiArray (";
    // Zero stands for no described type, so the key is left out. An unknown nonzero value is
    // refused here, which is the message describedDataTypeFits relies on when it lets such a value
    // through.
    if (feature.dataType != 0) {
        const auto dataType = dataTypeFromRawValue(feature.dataType);
        if (!dataType)
            refuse("The feature \"" + feature.name + "\" has the multi-array data type " +
                   std::to_string(feature.dataType) + ", which this runtime does not support.");
        object["dataType"] = std::string(dataTypeName(*dataType));
        typeText += std::string(dataTypeName(*dataType));
    }
    if (!feature.shape.empty()) {
        object["shape"] = dimsText(feature.shape);
        // The first dimension follows a space and later ones a multiplication sign: with the type
        // name Float32, the shape {1, 3} gives "MultiArray (Float32 1 × 3)".
        for (std::size_t i = 0; i < feature.shape.size(); ++i)
            typeText += (i > 0 ? " \u00d7 " : " ") + std::to_string(feature.shape[i]);
    }
    object["formattedType"] = typeText + ")";
    object["isOptional"] = feature.isOptional ? "1" : "0";
    object["hasShapeFlexibility"] = feature.isFlexible() ? "1" : "0";
    if (!feature.shapeRange.empty()) {
        std::string text = "[";
        for (std::size_t i = 0; i < feature.shapeRange.size(); ++i)
            text += (i > 0 ? ", " : "") + dimsText({feature.shapeRange[i].first, feature.shapeRange[i].second});
        object["shapeRange"] = text + "]";
    }
    if (!feature.enumeratedShapes.empty()) {
        std::string text = "[";
        for (std::size_t i = 0; i < feature.enumeratedShapes.size(); ++i)
            text += (i > 0 ? ", " : "") + dimsText(feature.enumeratedShapes[i]);
        object["enumeratedShapes"] = text + "]";
    }
    return JsonValue(std::move(object));
}

// The three keys are written even when a list is empty, and features keep the order of the
// description.
void addSchemas(const Described& described, JsonValue::Object& into) {
    JsonValue::Array inputs, outputs, states;
    for (const auto& feature : *described.inputs) inputs.emplace_back(featureJson(feature));
    for (const auto& feature : *described.outputs) outputs.push_back(featureJson(feature));
    for (const auto& feature : *described.states) states.push_back(featureJson(feature));
    into["inputSchema"] = std::move(inputs);
    into["outputSchema"] = std::move(outputs);
    into["stateSchema"] = std::move(states);
}

// Whether a described multi-array type can stand for what the program
// declares: the runtime hands values over in the described type, so an
// integer type for a floating value would truncate it. The four types the
// runtime has a multi-array for must be described as themselves.
bool describedDataTypeFits(std::int32_t described, MilDataType declared) {
    const auto dataType = dataTypeFromRawValue(described);
    // None described, or one the metadata writer refuses with its own message.
    if (described == 0 || !dataType) return true;
    switch (declared) {
    case MilDataType::fp16:
        return *dataType == MLMultiArrayDataType::float16;
    case MilDataType::fp32:
        return *dataType == MLMultiArrayDataType::float32;
    case MilDataType::fp64:
        return *dataType == MLMultiArrayDataType::float64;
    case MilDataType::int32:
        return *dataType == MLMultiArrayDataType::int32;
    default:
        // Declared types without a case of their own accept any described type, except that a
        // floating one may not be described as int32.
        return !isFloatingPoint(declared) || *dataType != MLMultiArrayDataType::int32;
    }
}

// Same rank and the same size wherever both are fixed. An empty described
// shape says nothing (outputs whose shape is not fully known), and a scalar
// input or output is described as [1]; a state's buffer is made in the
// described shape, so that must be the declared one.
bool describedShapeFits(const std::vector<std::int64_t>& described, const std::vector<std::int64_t>& declared,
                        bool state) {
    if (described.empty()) return true;
    if (declared.empty() && !state) return described == std::vector<std::int64_t>{1};
    // From here the ranks must agree. A scalar state arrives here too, so describing it as [1]
    // fails: rank 1 against rank 0.
    if (described.size() != declared.size()) return false;
    for (std::size_t i = 0; i < declared.size(); ++i)
        if (declared[i] != unknownDimension && declared[i] != described[i]) return false;
    return true;
}

void checkDescribedFeature(const PackageFeature& feature, const MilType& declared, const char* kind,
                           const MilFunction& function) {
    if (!declared.isTensor()) return; // the load names what is wrong with the program itself
    if (describedDataTypeFits(feature.dataType, declared.dataType) &&
        describedShapeFits(feature.shape, declared.shape, feature.isState))
        return;
    const auto dataType = dataTypeFromRawValue(feature.dataType);
    std::string described = dataType ? std::string(dataTypeName(*dataType)) : std::string("no data type");
    if (!feature.shape.empty()) described += " " + dimsText(feature.shape);
    refuse("The description gives the " + std::string(kind) + " \"" + feature.name + "\" the type " + described +
           ", but the function " + function.name + " declares " + describeType(declared) + ".");
}

// The type the function declares for one of its outputs.
const MilType* declaredOutputType(const MilFunction& function, const std::string& name) {
    for (const auto& input : function.inputs)
        if (input.name == name) return &input.type;
    for (const auto& operation : function.body.operations)
        for (const auto& output : operation.outputs)
            if (output.name == name) return &output.type;
    return nullptr;
}

// Described features must be the program's, with its types: the runtime
// refuses metadata naming anything the program lacks, takes a state's
// shape from its description and hands outputs over in the described type.
void checkDescription(const MilFunction& function, const Described& described) {
    // The state flag keeps the two kinds apart: a state described as an ordinary input is not
    // found, and neither is the reverse. The check runs from the description to the program, so an
    // input the description omits is not reported here.
    auto declaredInput = [&](const std::string& name, bool state) -> const MilNamedValue* {
        for (const auto& input : function.inputs)
            if (input.name == name && (input.type.kind == MilType::Kind::state) == state) return &input;
        return nullptr;
    };
    for (const auto& feature : *described.inputs) {
        const MilNamedValue* input = declaredInput(feature.name, false);
        if (input == nullptr)
            refuse("The description names the input \"" + feature.name + "\", which the function " + function.name +
                   " does not have.");
        checkDescribedFeature(feature, input->type, "input", function);
    }
    for (const auto& feature : *described.states) {
        const MilNamedValue* state = declaredInput(feature.name, true);
        if (state == nullptr)
            refuse("The description names the state \"" + feature.name + "\", which the function " + function.name +
                   " does not have.");
        // A state type wraps the tensor it holds as its single element, and that inner type is
        // what the description is compared with.
        if (state->type.elements.size() == 1)
            checkDescribedFeature(feature, state->type.elements[0], "state", function);
    }
    for (const auto& feature : *described.outputs) {
        bool found = false;
        for (const auto& output : function.body.outputs) found = found || output == feature.name;
        if (!found)
            refuse("The description names the output \"" + feature.name + "\", which the function " + function.name +
                   " does not return.");
        if (const MilType* declared = declaredOutputType(function, feature.name))
            checkDescribedFeature(feature, *declared, "output", function);
    }
}

std::string metadataJson(const ModelFileContents& model, const std::string& stem) {
    JsonValue::Object top;
    top["metadataOutputVersion"] = "3.0";
    top["specificationVersion"] = model.specificationVersion;
    top["modelType"] = JsonValue::Object{{"name", "MLModelType_mlProgram"}};
    top["isUpdatable"] = model.isUpdatable ? "1" : "0";
    top["generatedClassName"] = stem;
    top["method"] = "predict";
    if (!model.shortDescription.empty()) top["shortDescription"] = model.shortDescription;
    if (!model.author.empty()) top["author"] = model.author;
    if (!model.license.empty()) top["license"] = model.license;
    if (!model.versionString.empty()) top["version"] = model.versionString;
    JsonValue::Object user;
    for (const auto& [key, value] : model.userDefined) user[key] = value;
    top["userDefinedMetadata"] = std::move(user);
    if (model.functions.empty()) {
        addSchemas({&model.inputs, &model.outputs, &model.states}, top);
    } else {
        JsonValue::Array functions;
        for (const auto& function : model.functions) {
            JsonValue::Object entry;
            entry["name"] = function.name;
            addSchemas({&function.inputs, &function.outputs, &function.states}, entry);
            functions.emplace_back(std::move(entry));
            // The default function's schemas are repeated at the top level, for readers that look
            // there instead of in the function list. If no function has the default name, the top
            // level has no schemas.
            if (function.name == model.defaultFunctionName)
                addSchemas({&function.inputs, &function.outputs, &function.states}, top);
        }
        top["functions"] = std::move(functions);
        if (!model.defaultFunctionName.empty()) top["defaultFunctionName"] = model.defaultFunctionName;
    }
    try {
        // The metadata is an array holding one object, not the bare object.
        return foundation::writeJson(JsonValue(JsonValue::Array{JsonValue(std::move(top))}));
    } catch (const std::exception& error) {
        // A writer failure is caused by the model's own text, so it is reported as a refusal like
        // other faults of the input.
        refuse("The model's description cannot be written: " + std::string(error.what()));
    }
}

// Files of the bundle are created exclusively and private to the user.
void writeNewFile(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes an existing file or link of that name an error instead of overwriting or
    // following it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) refuse("Cannot create " + path.string() + ": " + std::strerror(errno) + ".");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
    }
    // The result of close counts because some file systems report a failed write only then.
    const bool closed = ::close(fd) == 0;
    if (done != bytes.size() || !closed) refuse("Cannot write " + path.string() + ".");
}

void copyFile(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) refuse("Cannot read the weight file " + from.string() + ": " + std::strerror(errno) + ".");
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        refuse("Cannot create " + to.string() + ": " + std::strerror(errno) + ".");
    }
    // The kernel copies without a trip through user space where it can
    // (weights are most of a package); read and write otherwise.
    bool ok = true;
    bool copied = false;
    for (;;) {
        // With null offsets the kernel uses and advances both descriptors' own positions, so each
        // call continues where the last one stopped, at most 1 GiB at a time.
        const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved > 0) {
            copied = true;
            continue;
        }
        if (moved == 0) {
            if (copied) {
                ::close(in);
                if (::close(out) != 0) refuse("Cannot copy the weight file " + from.string() + ".");
                return;
            }
            break; // an empty file, or one copy_file_range cannot see the size of
        }
        // An error before the first byte, as when the two file systems do not support this call,
        // falls through to the plain copy, with both positions still at the start. After some
        // bytes have moved, an error fails the copy.
        if (copied) ok = false;
        break;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    for (; ok;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        // write may accept fewer bytes than asked, so the rest of the buffer is offered again
        // before more is read.
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                ok = false;
                break;
            }
            done += wrote;
        }
        if (!ok) break;
    }
    ::close(in);
    // close stands first so that the short circuit cannot skip it: with `ok &&` in front, an
    // earlier failure would leave the descriptor open.
    ok = ::close(out) == 0 && ok;
    if (!ok) refuse("Cannot copy the weight file " + from.string() + ".");
}

// Removes the private folder unless the bundle was completed.
class PrivateFolder {
public:
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the finished
    // name is read back from it. If it fails, the constructor throws and the destructor does not
    // run, so there is nothing to clean up.
    PrivateFolder() {
        std::error_code error;
        fs::path base = fs::temp_directory_path(error);
        if (error) base = "/tmp";
        std::string pattern = (base / "velmora-compiled-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            refuse("Cannot create a folder for the compiled model: " + std::string(std::strerror(errno)) + ".");
        path_ = pattern;
    }
    ~PrivateFolder() {
        if (!kept_) {
            std::error_code error;
            // The overload taking an error code is used because this may run while another
            // exception is unwinding, where a second one would end the process.
            fs::remove_all(path_, error);
        }
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }
    // Hands the folder over to whoever receives the bundle's path; from then on nothing here
    // deletes it.
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

} // namespace

// Returns the path of the ".mlmodelc" folder inside a fresh temporary folder. That outer folder
// remains on disk after a successful return, so removing it is up to the caller.
fs::path compileModelPackage(const fs::path& given) {
    // "X.mlpackage/" names the same package as "X.mlpackage".
    const fs::path input = given.has_filename() ? given : given.parent_path();
    std::error_code error;
    const fs::file_status status = fs::status(input, error);
    if (error || !fs::exists(status)) refuse("There is no model at " + input.string() + ".");
    const std::string extension = input.extension().string();
    if (extension == ".mlmodelc") refuse("The model at " + input.string() + " is already compiled.");
    Located located;
    if (fs::is_directory(status)) {
        located = locatePackage(input);
    } else if (fs::is_regular_file(status)) {
        // A lone model file gets no weights folder, even if one lies beside it, so it compiles
        // only when its program references no weight files.
        located.model = input;
        located.root = input.parent_path();
    } else {
        refuse("The model at " + input.string() + " is neither a package nor a model file.");
    }
    const std::string bytes = readSmallFile(located.model, maximumModelFileSize, "model file");
    ModelFileContents model = ModelFileContents::decode(bytes);

    // Weight files: each referenced one must exist inside the package.
    std::set<std::string> weightPaths;
    for (const auto& function : model.program.functions) collectWeightPaths(function.body, weightPaths);
    for (const auto& attribute : model.program.attributes) collectWeightPaths(attribute.value.value, weightPaths);
    std::map<std::string, fs::path> weightFiles;
    std::map<std::string, std::uintmax_t> weightSizes;
    const std::string weightsPrefix = "@model_path/weights/";
    for (const auto& path : weightPaths) {
        if (!located.weights)
            refuse("The model references the weight file \"" + path + "\", but it has no weights folder.");
        if (path.compare(0, weightsPrefix.size(), weightsPrefix) != 0)
            refuse("The weight reference \"" + path + "\" does not lie in the model's weights folder.");
        // The prefix is cut off and the rest looked up in the located folder:
        // "@model_path/weights/w.bin" becomes w.bin there. The test below resolves links, so a
        // file reached through one that leaves the root is refused.
        const fs::path file = *located.weights / path.substr(weightsPrefix.size());
        if (!fs::is_regular_file(file, error) || !isInside(file, located.root))
            refuse("The weight file \"" + path + "\" is missing from the model package.");
        weightFiles[path] = file;
        weightSizes[path] = fs::file_size(file, error);
        if (error) refuse("Cannot read the weight file \"" + path + "\".");
    }

    // Taken by reference because the flexible shapes are stored in the program itself.
    // checkDescription goes first, so an input the function lacks is refused before its shapes are
    // considered.
    for (auto& function : model.program.functions) {
        checkWeightOffsets(function.body, weightSizes);
        const auto described = describedFunction(model, function.name);
        if (!described) continue;
        checkDescription(function, *described);
        addFlexibleShapeInformation(function, *described->inputs);
    }
    if (!model.defaultFunctionName.empty() && model.program.function(model.defaultFunctionName) == nullptr)
        refuse("The default function \"" + model.defaultFunctionName + "\" is not in the program.");

    const std::string stem = input.stem().string();
    const std::string text = printMilProgram(model.program);
    const std::string metadata = metadataJson(model, stem.empty() ? "Model" : stem);
    // What the compiler writes must read back; a failure here is a fault of
    // the compiler, still reported as a malformed model rather than a crash.
    try {
        // The results are discarded; only whether parsing throws matters.
        parseMilProgram(text);
        parseBundleMetadata(metadata);
    } catch (const std::exception& failure) {
        refuse("The compiled program does not read back: " + std::string(failure.what()));
    }

    // From here on files are created, and any exception before keep() removes the whole folder
    // with what was written so far.
    PrivateFolder folder;
    const fs::path bundle = folder.path() / ((stem.empty() ? std::string("Model") : stem) + ".mlmodelc");
    auto makeFolder = [](const fs::path& path) {
        if (::mkdir(path.c_str(), 0700) != 0)
            refuse("Cannot create " + path.string() + ": " + std::strerror(errno) + ".");
    };
    makeFolder(bundle);
    makeFolder(bundle / "analytics");
    writeNewFile(bundle / "model.mil", text);
    writeNewFile(bundle / "metadata.json", metadata);
    const std::string placeholder = "placeholder";
    writeNewFile(bundle / "coremldata.bin", placeholder);
    writeNewFile(bundle / "analytics" / "coremldata.bin", placeholder);
    if (!weightFiles.empty()) makeFolder(bundle / "weights");
    for (const auto& [path, file] : weightFiles) {
        // The file keeps its path below the weights folder, so the references in the program text
        // stay valid without being rewritten. A reference such as "@model_path/weights/a/w.bin"
        // needs the subfolder "a" made first.
        const fs::path target = bundle / "weights" / path.substr(weightsPrefix.size());
        if (target.parent_path() != bundle / "weights") {
            try {
                platform::foundation::createPrivateDirectories(target.parent_path());
            } catch (const std::exception&) {
                // The copy below names what stands in the way.
            }
            ::chmod(target.parent_path().c_str(), 0700);
        }
        copyFile(file, target);
    }
    // This has to stay after the last write; earlier, a failed copy would leave an incomplete
    // bundle behind.
    folder.keep();
    return bundle;
}

} // namespace platform::coreml::package
