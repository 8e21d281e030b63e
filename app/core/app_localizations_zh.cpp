/*
 * Supplies the Chinese wording for the same set of messages as the English table. Methods without
 * parameters return a fixed literal; the others join literals and arguments, with doubles passing
 * through formatReal. The literals hold Chinese characters, so the file's encoding must match the
 * one the compiler assumes, or the text comes out garbled.
 */
#include "core/app_localizations_zh.h"

namespace vorel {

using namespace Qt::StringLiterals;

// This pattern stops at the hour, while the English one includes minutes. The Chinese characters
// are not format letters in Qt, so they pass through as they are: 5 March 2024 at 14:07 becomes
// 2024年03月05日14点.
QString AppLocalizationsZh::dateTimePromptFormat() const { return QStringLiteral("yyyy年MM月dd日HH点"); }

QString AppLocalizationsZh::currentTimeFunc(const QString& time) const { return u"当前时间: "_s + time; }

QString AppLocalizationsZh::ifRoleCardNoTimeSetUseSystemTimeFunc(const QString& time) const {
    // The caller passes a formatted time; the text around it asks for the system time only where
    // the role settings define none.
    return u"如果角色设定中没有设定当前时间，请使用系统时间: "_s + time;
}

QString AppLocalizationsZh::historyMessagesExcludedByTokenLimit() const {
    // The wording says that all history was cut, which is more specific than the English text.
    return QStringLiteral("由于Token限制，历史消息已被全部裁剪，无法加入上下文");
}

QString AppLocalizationsZh::historyMessagesExcludedByTokenLimitToast() const {
    return QStringLiteral("历史消息已被挤出上下文，请在聊天设置中调大最大 Token 数量");
}

QString AppLocalizationsZh::startKnowledgeBaseSearch() const { return QStringLiteral("正在搜索知识库..."); }

QString AppLocalizationsZh::knowledgeBaseQueryTextFunc(const QString& text) const {
    return u"知识库查询文本: "_s + text;
}

QString AppLocalizationsZh::knowledgeBaseSearchStartSuccess() const {
    return QStringLiteral("已成功将问题转换为向量，开始在知识库中搜索相关信息...");
}

QString AppLocalizationsZh::knowledgeBaseReadSuccessFunc(const QString& book, int count) const {
    // Here the book comes before the count, the opposite of the English sentence. Joining pieces
    // in each language's own method is what allows this without numbered placeholders.
    return u"已读取知识库\""_s + book + u"\"，包含"_s + QString::number(count) + u"条资料"_s;
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsFunc(const QString& book, int count, double threshold) const {
    // The backslashes only escape the quotation marks around the book name for C++; they do not
    // appear in the text.
    return u"在知识库\""_s + book + u"\"中找到"_s + QString::number(count) + u"条相关资料（相似度阈值: "_s +
           formatReal(threshold) + u")"_s;
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsTopResultFunc(double similarity) const {
    return u"最高相似度结果："_s + formatReal(similarity);
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsFiltedFunc(int selected, int maxCount) const {
    // The first number is how many records were picked by similarity, the second the upper limit.
    // Swapping them would compile and give a plausible but wrong line.
    return u"根据相似度选择了最相关的"_s + QString::number(selected) + u"条资料（最大调用数量限制: "_s +
           QString::number(maxCount) + u")"_s;
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsRowFunc(int index, const QString& preview,
                                                              double similarity) const {
    // The row order matches the English table: index, similarity, then the preview last because
    // its length is open. The indent here is two spaces, against three in English.
    return u"  查询结果 #"_s + QString::number(index) + u": 相似度="_s + formatReal(similarity) + u", 内容预览="_s +
           preview;
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsNotFound() const {
    return QStringLiteral("未找到任何相关知识库内容，请检查知识库配置是否正确");
}

QString AppLocalizationsZh::knowledgeBaseSearchResultsNotFoundFunc(double threshold) const {
    // Shows the current threshold so the reader knows which value to lower.
    return u"未找到与问题足够相关的知识库内容（可能需要调低相似度阈值，当前阈值："_s + formatReal(threshold) + u")"_s;
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedByTokenLimit() const {
    return QStringLiteral("由于Token限制，无法添加知识库内容");
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedByNoKnowledgeBooks() const {
    return QStringLiteral("未启用任何知识库，跳过知识库搜索（请在角色设置中启用知识库）");
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedByUserMessageEmpty() const {
    return QStringLiteral("用户消息为空，无法进行知识库搜索");
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedByVectorizationService() const {
    return QStringLiteral("向量化服务未初始化，无法使用知识库（请检查API设置中的向量模型配置）");
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedByError(const QString& error) const {
    // Covers the search as a whole; the method below names the one book that failed.
    return u"知识库搜索过程中发生错误: "_s + error;
}

QString AppLocalizationsZh::knowledgeBaseSearchFailedFunc(const QString& book, const QString& error) const {
    return u"搜索知识库\""_s + book + u"\"失败，错误信息: "_s + error;
}

QString AppLocalizationsZh::persistentMemoryFoundResultsFunc(int count) const {
    return u"从永久记忆中找到"_s + QString::number(count) + u"条相关历史对话"_s;
}

QString AppLocalizationsZh::persistentMemoryResultsFilterFunc(int count) const {
    // The count is worded as messages that are not duplicates, so pass the number of unique
    // messages, not the number dropped.
    return u"永久记忆去重：过滤出"_s + QString::number(count) + u"条不重复的消息"_s;
}

QString AppLocalizationsZh::persistentMemoryResultsNotFound() const {
    return QStringLiteral("永久记忆搜索未找到相关历史对话");
}

QString AppLocalizationsZh::persistentMemoryResultsAllDuplicate() const {
    return QStringLiteral("永久记忆搜索结果全部为重复消息，跳过添加");
}

QString AppLocalizationsZh::persistentMemorySearchFailedFunc(const QString& error) const {
    // The error text is appended untranslated, so the line can mix languages.
    return u"永久记忆搜索失败: "_s + error;
}

QString AppLocalizationsZh::useEventDescriptionInsteadOfScenarioFunc(const QString& description) const {
    return u"使用事件描述替代场景设定: "_s + description;
}

QString AppLocalizationsZh::useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString& instructions) const {
    // Appends the instructions whole, like the event description above.
    return u"使用事件历史后处理指令替代角色卡设置: "_s + instructions;
}

}  // namespace vorel
