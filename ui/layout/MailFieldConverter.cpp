#include "layout/MailFieldConverter.h"

#include "store/MailTexts.h"

namespace tarnwick {

const MailFieldConverter& MailFieldConverter::Shared() {
    static const MailFieldConverter converter;
    return converter;
}

QString MailFieldConverter::Convert(const QVariantList& values, const QVariant& parameter) const {
    if (values.size() != 2 || values[0].metaType() != QMetaType::fromType<Header>()) return QString();
    if (values[1].metaType() != QMetaType::fromType<int>()) return QString();
    std::string field;
    if (parameter.metaType() == QMetaType::fromType<QString>()) field = parameter.toString().toStdString();
    return QString::fromStdString(MailField(values[0].value<Header>(), values[1].toInt(), field));
}

}  // namespace tarnwick
