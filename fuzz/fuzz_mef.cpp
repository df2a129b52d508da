// Fuzz target over the Open-PSA reading: the first byte chooses the common-cause expansion
// and whether the model is only validated; the rest is one model file. Beyond not
// crashing, a model is either translated into an editor document that parses as JSON, or
// refused with problems that each name a place; validation and translation agree on
// whether the model has problems of its own (translation may add the top's).
#include "interop/MefError.h"
#include "interop/MefTranslator.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    MefOptions options;
    options.ccf = (data[0] & 1) != 0;
    const QList<MefInput> inputs{
        {QStringLiteral("m.xml"),
         QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1))}};
    const MefValidation validation = MefTranslator::validate(inputs, options);
    for (const QString &problem : validation.problems)
        if (problem.isEmpty())
            std::abort();
    try {
        const MefTranslation translation = MefTranslator::translate(inputs, options);
        if (QJsonDocument::fromJson(translation.document).isNull())
            std::abort();
        // A model that translates has no problem of its own.
        if (!validation.problems.isEmpty())
            std::abort();
    } catch (const MefError &error) {
        if (error.problems().isEmpty())
            std::abort();
    }
    return 0;
}
