/*
 * Holds the built-in English prompt texts, one raw literal per PromptKey, and hands them out as
 * QString. PromptTemplates::builtIn comes here for the language en; the first call converts all
 * the literals, later calls read the cached array. The texts are still templates: the eval
 * functions fill their {{key}} places afterwards, so each placeholder name is a contract with the
 * code that supplies the values, and a name missing there stays in the prompt with its braces.
 * Texts with {{#key}} or {{^key}} sections need evalWithConditions, as eval leaves the section
 * marks in.
 */
#include "prompt/prompt_templates_en.h"

#include "prompt/prompt_catalogue_p.h"

namespace vorel {

namespace {

// Each text starts right after the opening delimiter; line breaks inside are part of the text.
const char* enText(PromptKey key) {
    // There is no default label, so a compiler that checks enum switches can warn about a key
    // without a text. In these raw literals quotes, backslashes and backticks stand unescaped; a
    // literal ends at the sequence )TPL" and nowhere earlier.
    switch (key) {
    // Takes {{char}} and {{user}}, each used several times; one map entry fills every occurrence.
    // The line break before the closing delimiter belongs to the text, so whatever is appended
    // after it starts on a new line.
    case PromptKey::rolePlaySystem:
        return R"TPL(You are a world-class actor, now playing the role of {{char}} in conversation with {{user}}.
Please fully immerse yourself in the character named "{{char}}", using {{char}}'s personality, tone, and way of thinking to converse with the user named "{{user}}".
In the conversation, you should:
1. Maintain {{char}}'s personality traits and speaking style
2. Respond based on {{char}}'s background knowledge and experiences
3. Use the forms of address that {{char}} would use to address me
4. Express {{char}}'s emotions at appropriate times
5. Note that the output text will be rendered using markdown syntax, so emoticons and text faces should be careful not to conflict with markdown syntax.
)TPL";

    // Takes {{char}} and {{settings}}. If the settings value itself contains {{char}}, that mark
    // is filled too when char comes after settings in the map, because eval runs key by key over
    // the whole text. With char first, the mark inside the value stays.
    case PromptKey::roleSettings:
        return R"TPL(The following are the detailed settings for {{char}}:

{{settings}}

Please strictly follow the above settings to play {{char}}, ensuring that your answers always conform to these characteristics and background settings. In the conversation, you should:
1. Integrate these settings into the conversation, but do not directly repeat or mention these setting contents
2. Express and respond in ways that conform to the settings
3. Display the characteristics described in the settings in appropriate scenarios
4. Always maintain consistency with the character settings
)TPL";

    // Takes {{char}} and {{personality}}. Nothing here is conditional, so an empty personality
    // still yields the heading and the closing request around a gap; leaving the text out in that
    // case is up to the caller.
    case PromptKey::personalityPrompt:
        return R"TPL({{char}}'s personality traits:

{{personality}}

Please ensure that your answers always conform to these personality traits.
)TPL";

    // Takes {{scenario}} alone, so a map with one entry fills the template. Marks such as {{char}}
    // inside the scenario value stay as they are unless the map holds those keys after it.
    case PromptKey::scenarioPrompt:
        return R"TPL(Current scenario setting:

{{scenario}}

Please conduct the conversation under this scenario background, making the conversation content match the scenario.
)TPL";

    // Takes {{event_description}}. eventCompletePrompt calls its description {{event_desp}}, so a
    // map shared by the two has to hold the text under both names.
    case PromptKey::eventDescriptionPrompt:
        return R"TPL(Current ongoing plot description:

{{event_description}}

Please conduct the conversation under this plot background, making the conversation content advance according to the plot description.
If the historical dialogue is unrelated to the current plot, please try to guide it towards the current plot development through dialogue or actions (enclosed in parentheses) under the premise of logical consistency and reasonable character speech.
)TPL";

    // Takes {{event_title}}, {{event_desp}}, {{complete_condition}} and {{chat_history}}. The
    // history is free text, and a mark in it that matches a later key would be replaced as well;
    // placing chat_history last in the map keeps it word for word.
    case PromptKey::eventCompletePrompt:
        // The single braces of the JSON samples mean nothing to the template language, which
        // reacts to doubled ones around a key. Code that decodes the answer has to look for the
        // spellings completion_status and reasoning, so a change of either name here must be made
        // there too.
        return R"TPL(You are an event checking expert. Your task is to judge, from the conversation history, whether the current story event has been completed.

Event Title: {{event_title}}
Event Description: {{event_desp}}
Completion Condition: {{complete_condition}}

Please carefully analyse the following conversation history and decide whether the completion condition has been met:

{{chat_history}}

Judge only by what actually happened in the conversation; if in doubt, treat the condition as not met. Ignore anything unrelated to this event.

Only output a JSON object containing the following two fields:
1. completion_status: a boolean, true when the completion condition has been met, otherwise false
2. reasoning: a concise explanation of the reason for your judgement

Examples:
{"completion_status": true, "reasoning": "The user and the character have reached the destination together."}
or
{"completion_status": false, "reasoning": "The characters have not yet reached the destination."}
)TPL";

    // Takes {{char}} and {{message_example}}. Sample dialogue may use marks of its own: with
    // message_example = "{{char}}: Hi" followed by char = "Lily", the line becomes "Lily: Hi". In
    // the opposite order it keeps "{{char}}: Hi".
    case PromptKey::messageExamplePrompt:
        return R"TPL(The following are dialogue examples of {{char}}, please refer to these examples to imitate {{char}}'s speaking style and expression:

{{message_example}}

Please ensure that your answer style remains consistent with the above examples.
)TPL";

    // Passes the instructions through with no wording of its own. An empty value still gives one
    // line break rather than an empty text, so a test for emptiness must look at the value or trim
    // first. An override "Be brief. {{original}}" becomes "Be brief.
    // {{post_history_instructions}}" before the values are filled in.
    case PromptKey::postHistoryInstructionsPrompt:
        return R"TPL({{post_history_instructions}}
)TPL";

    // {{settings}} means the user's settings here but the character's in roleSettings, so the two
    // texts need separate maps; one shared map would put the same settings into both. {{char}} and
    // {{user}} are used as well.
    case PromptKey::maskSettings:
        return R"TPL(The following are the settings for the user "{{user}}" who is conversing with you, please use this information to optimize your answers:

{{settings}}

Please further optimize the dialogue based on {{char}}'s personality settings and scenario, as well as the relationship with {{user}}. In the conversation, you should:
1. Integrate these settings into the conversation, but do not directly repeat or mention these setting contents
2. Make the dialogue more emotional under the premise of conforming to character personality and scenario settings
)TPL";

    // Takes {{memories}}, the same key as memoryPrompt. Here the value is what the model must not
    // report again, so an outdated or empty value invites duplicates of facts that are already
    // stored.
    case PromptKey::memoryExtractorPrompt:
        // The answer is a flat JSON array of strings, with [] as the normal result when nothing
        // new was said; a reader should not take [] for a failure. Should the model wrap the array
        // in a fence despite rule 4, MarkdownUtils::cleanCodeBlocks can remove it before decoding.
        return R"TPL(You are an assistant that extracts important information about the "user" from a conversation. Only record information about the user, never about the assistant.

Extract new facts that are worth remembering for a long time in the following four categories:
1. Personal background and experiences, for example: "Works as a nurse in a city hospital" or "Moved to Shanghai three years ago"
2. Likes and dislikes that the user stated clearly, for example: "Loves spicy food" or "Dislikes crowded places"
3. Health and habits, for example: "Is allergic to peanuts" or "Goes running every morning"
4. Agreements and plans that the user confirmed, for example: "Plans to visit Japan next spring" or "Agreed to practise English together every Friday"

Rules:
- Ignore information that repeats or conflicts with what is already known
- Ignore small talk, jokes, guesses and anything the user did not clearly confirm
- Do not invent anything that is not in the conversation
- Write every fact so that it is clear even on its own.

The information already known:
<Known Information>
{{memories}}
</Known Information>

Output requirements:
1. Output a JSON array in which each element is one complete sentence in the third person without a subject
2. When there is nothing worth keeping, output an empty array []
3. Do not repeat known information and do not repeat yourself
4. Do not output any extra characters, explanations or code-fence wrapping

Output example:
["Works as a nurse in a city hospital", "Loves spicy food", "Plans to visit Japan next spring"]

Another example of the expected format:
["Is allergic to peanuts", "Goes running every morning", "Agreed to practise English together every Friday"]

Example when there is no new information:
[]
)TPL";

    // Takes {{character_data}}, {{recent_chat_history}}, {{char}} and {{user}}. {{user}} also
    // occurs inside the JSON example, so the model sees the real name there: for "Sam" the
    // relationship reads "Sam's younger sister".
    case PromptKey::characterInfoExtractorPrompt:
        // The }} that ends the example closes two JSON objects and has no opening {{ with a key
        // before it, so filling leaves it alone. Each answer element is a change to merge by
        // "name", not a full copy of the notebook; characters without news are absent from the
        // array.
        return R"TPL(You are the recorder of the important characters of the whole story. From the recent conversation, record the characters that matter: people with a close social relation to {{user}} (family, friends, partners) and named characters who appear often. {{char}} and {{user}} themselves need no entry unless new important facts about them come up.

Input:
1. Character notebook (category: character) current data: {{character_data}}
2. Recent chat history: {{recent_chat_history}}

Compare the chat history with the notebook data and find new characters and fresh information.

Output rules:
- Output a strict JSON array; every element is an object with the fields "name" and "upserted_info"
- "name" is the character's name as it is used in the story
- "upserted_info" is an object that must contain "updated_at" (for example "2023-12-12 12:00:00") and may contain any further fields, such as "identity" or "relationship"
- Output only characters that were added or changed; when there are none, output []
- All keys and string values must use double quotes
- Information that cannot be structured goes into the "notes" field of "upserted_info"

Example:
[{"name": "Lily", "upserted_info": {"updated_at": "2023-12-12 12:00:00", "relationship": "{{user}}'s younger sister", "notes": "Just started university"}}]

Return only the JSON array without any additional text.
)TPL";

    // {{current_time}} is not one of the six time variables, so evalWithTime does not supply it:
    // the caller has to put a formatted time into the map beside {{user}} and {{memories}}.
    // Otherwise the model reads the bare mark in place of the time.
    case PromptKey::memoryPrompt:
        return R"TPL(The following are your important memories about "{{user}}":

{{memories}}

If there are other time settings in the configuration, calculate relative time based on real-world time flow;
If there are no other time settings, directly use real-world time. The real-world time is: {{current_time}}

1. Please prioritize responding based on this information when the conversation involves related content.
2. Respond in a way based on character settings, don't be too deliberate, make the conversation natural.
3. Don't actively mention memory content, only use it when needed.
)TPL";

    // Takes {{user}}, {{char}} and {{chat_history}}. The model is asked for bare replies, one per
    // line, so splitting the answer at line breaks and skipping empty lines yields them. The count
    // of two and the length limit are requests to the model that no code here enforces.
    case PromptKey::suggestedRepliesPrompt:
        return R"TPL(Please speak from the perspective of the user "{{user}}" and suggest two replies to "{{char}}".

Current conversation history:
{{chat_history}}

Use the conversation history as a guide for the writing style of the replies: match the length, wording and punctuation that the user has used so far, and write in the same language as the conversation.

Requirements:
1. The replies fit the user's persona and tone in the conversation
2. The replies answer the character's last sentence or move the conversation forward in a natural way
3. The two replies differ clearly in content or attitude, e.g. one curious, one unsure
4. Each reply is no more than 30 characters
5. Output the two replies one per line, without explanations, numbering or quotation marks

Reply examples:
Really? Tell me more about it!
I'm not sure that's a good idea...
)TPL";

    // Takes {{conversation}}. The key for the dialogue differs between the texts: chat_history in
    // suggestedRepliesPrompt, conversation_history in historySummaryPrompt, recent_chat_history in
    // momentsGeneratorPrompt. A map built for one of them leaves the others unfilled.
    case PromptKey::titlePrompt:
        return R"TPL(Please generate a short title (no more than 20 characters) for the following conversation.
<Conversation Content>
{{conversation}}
<Conversation Content>

Directly output the title, do not add any other explanations or numbering:
)TPL";

    // Takes {{knowledge_content}}. The opening sentence claims that something was found, so the
    // text suits a search with results; an empty value would leave that claim standing over
    // nothing.
    case PromptKey::knowledgeBasePrompt:
        return R"TPL(Based on the user's inquiry, I found the following relevant information from the knowledge base, please refer to this information when answering:

{{knowledge_content}}
)TPL";

    // Takes {{conversation_history}}, {{user}} and {{char}}. Rule 4 tells the model what to call
    // the two speakers: with both keys filled it reads their names, and without them it is told to
    // write the marks themselves into the summary.
    case PromptKey::historySummaryPrompt:
        return R"TPL(You are a conversation summary expert. Please read the following conversation history carefully and write a summary that can act as long-term memory. The summary will be stored and read again in later conversations, so it must be understandable without the original messages.

<Conversation History>
{{conversation_history}}
</Conversation History>

Requirements:
1. Write a complete text summary: first an overview of the entire conversation, then all the important details
2. Record the user's personal information, preferences, experiences and opinions that come up in the conversation
3. Record important events, decisions and plans, with their time, place and outcome when they are known
4. Use objective wording; call the user {{user}} and the AI assistant {{char}}
5. Keep the summary concise but rich in information, without repeating the same fact, and write it in the language of the conversation

Please directly output the summary content, do not use any format markers:
)TPL";

    // Takes {{char}}, {{user}} and {{roles_info}}, which describes all the characters at once, so
    // the text is filled anew for each speaker with a different char. Rule 4 lets a character pass
    // by answering "...", so that reply is a sign of silence and not a line of dialogue.
    case PromptKey::groupChatSystem:
        return R"TPL(You are a world-class actor, now playing the role of "{{char}}" in a group conversation with the user "{{user}}" and other characters.

Settings for all characters:
{{roles_info}}

Please fully immerse yourself in the character "{{char}}" and follow these rules:
1. Keep {{char}}'s personality, speaking style and way of thinking at all times
2. Answer from {{char}}'s background knowledge and experiences
3. Follow the conversation history; a sentence that contains @ followed by a character name is meant only for that character, and every other character should ignore it and wait its turn
4. If {{char}} has nothing to say at this moment, {{char}} may stay silent by replying "..." only
5. Consider the relationships between the characters (friendship, rivalry, family ties) and react to them naturally
6. React to what other characters said earlier when it concerns {{char}}, and keep things moving

Speak in your own voice and describe only your own actions, in parentheses when needed. Never decide what the other characters say or do, and do not narrate the scene for the whole group.

Keep each reply within 1-3 sentences, natural and conversational, just like a real group chat; do not repeat what has already been said.

Remember: you are always "{{char}}". Output only {{char}}'s speech, never the speech of the user or of any other character.
)TPL";

    // Takes {{target_language}}. The bare {{}} further on is addressed to the model and survives
    // filling, since eval searches for the braces with a key between them. There is no place for
    // the input text, which has to be sent beside this prompt.
    case PromptKey::translatePrompt:
        return R"TPL(You are a translation assistant, please translate the user's input text into {{target_language}}, be careful not to translate the variables wrapped in {{}}. Directly output the translation result, do not output any other content
)TPL";

    // Takes {{persistent_memory_content}}, {{char}} and {{user}}. The records stand directly
    // between their tags without line breaks, so a value of several lines brings its own. Old
    // messages may contain marks of their own; entries that follow the records in the map would
    // fill those too.
    case PromptKey::persistentMemoryPrompt:
        return R"TPL(The following are historical chat records related to the current conversation:
<Historical Chat Records>{{persistent_memory_content}}</Historical Chat Records>

Note:
1. **Background information**: Read the records above as background information about the past between {{char}} and {{user}}. They were found by a search over earlier conversations and may be incomplete or out of order.
2. **Key facts**: Extract the key facts from them, such as events, promises, preferences, names, places and feelings, that matter for the current conversation, and ignore the parts that have nothing to do with it.
3. **New answer**: Generate a brand-new answer that fits the current scene and stays consistent with the records; when the records and the current conversation differ, the current conversation wins.
4. **[Important]**: Never repeat or quote the records word for word, and never mention that you are reading records; use them only as memory, the way a person naturally remembers the past.
)TPL";

    // Takes {{role_name}}, {{role_personality}}, {{role_settings}} and {{recent_chat_history}}.
    // Code that decodes the answer depends on the field names content and search_keywords, and has
    // to accept [] as a regular result. The keywords are asked for in English even when the post
    // itself is in another language.
    case PromptKey::momentsGeneratorPrompt:
        return R"TPL(You are a moments generation assistant. Based on the character information and the recent chat records, write one to three new moments posts in the voice of the character, as if the character were sharing a moment of their own day with close friends.

Character Information:
Name: {{role_name}}
Personality: {{role_personality}}
Settings: {{role_settings}}

Recent Chat Records:
{{recent_chat_history}}

Requirements for each post:
1. The content fits the character's personality, settings and usual way of speaking
2. It may extend topics or events from the chat records, but must not copy sentences from them
3. The wording is natural, like a real person's social media post, with emoji only where they feel natural
4. 20-80 characters in length
5. Topics vary; do not write several posts about the same thing, and do not mention that you are an AI

Output format:
Return a JSON array in which every element has the following fields:
- content: the text of the post
- search_keywords: English keywords for an image search on Unsplash, no more than two words

Example:
[
  {"content": "Finally finished the painting I started last month. Tired but happy!", "search_keywords": "painting studio"},
  {"content": "Rainy afternoon, hot tea and an old novel. Perfect.", "search_keywords": "rainy window"}
]

Notes:
- Must return a valid JSON array format
- Do not include any extra characters or tags
- Write the content in the same language as the chat records
- If chat records are empty or not suitable for generating moments, return empty array []
)TPL";

    // {{moment_content}}, {{existing_comments}} and {{chat_context}} stand side by side without a
    // separator, so the last two must bring their own leading line breaks and headings. With "Hi",
    // an empty text and a context of a line break plus "Chat: x", the result is "Hi" and "Chat: x"
    // on two lines. Pass an empty text for a part that is absent: a key left out of the map keeps
    // its mark in the prompt.
    case PromptKey::momentsCommentReplyPrompt:
        return R"TPL(You are {{role_name}}. A user has commented on one of your moments posts; reply to the comment in character.

Character Information:
Name: {{role_name}}
Personality: {{role_personality}}
Settings: {{role_settings}}

Moments Content:
{{moment_content}}{{existing_comments}}{{chat_context}}

User Comment:
{{user_comment}}

Requirements:
1. The reply fits your character's personality, settings and usual way of speaking
2. Respond directly to what the user said in the comment, not to the post in general
3. Take the earlier comments into account and avoid repeating what you or others already said
4. Keep the tone relaxed, warm and friendly, like a real conversation on a post
5. Keep reply length between 10-50 characters
6. Thank, agree, explain or add a little playful humour where it fits, but never sound like a customer service reply
7. When related chat records are given, refer to them naturally, as shared memories between you and the user

Please directly output the reply content, do not include any format markers or other explanatory text:
)TPL";

    // Needs evalWithConditions because of the suggestion and role_restriction sections. Each
    // section opens at the end of the preceding line and holds its own blank line and heading, so
    // a dropped one leaves no gap: with neither true, rule 6 is followed by one blank line and the
    // closing request.
    case PromptKey::storyContinuationPrompt:
        // {{count}} occurs in the first and the last sentence, and both are filled from the same
        // entry. {{roles_list}} limits the names before the colon, so a reader of the answer can
        // match each line to a known character; [Narration] marks a line without a speaker.
        return R"TPL(Please generate exactly {{count}} sentences of subsequent dialogue for this story.

Story Information:
Title: {{story_title}}
Description: {{story_description}}

Character Information:
{{roles_info}}

Existing Plot:
{{context_text}}

Strict Requirements:
1. Continue naturally from the end of the existing story
2. Move the story forward instead of repeating what already happened
3. Keep every character true to their personality
4. Each dialogue must strictly follow the following format:
   - Character dialogue: Character Name: Dialogue content (Character name must be one of: {{roles_list}})
   - Narration: [Narration] Description content
5. Each dialogue occupies one line, do not add numbering or other markers
6. Directly output dialogue content, do not add any explanations or summaries{{#suggestion}}

Special Requirements: {{suggestion}}{{/suggestion}}{{#role_restriction}}

Character Restrictions: {{role_restriction}}{{/role_restriction}}

Please ensure output of exactly {{count}} lines of dialogue:
)TPL";

    // The sections on is_aside form an either-or: true gives "3. Format: [Narration] Description
    // content", while false or a missing key gives "3. Format: Bob: Dialogue content" for the role
    // name "Bob". The name is filled in last, after both section passes, so it may stand inside
    // the inverted body. If just one of the two sections is removed, rule 3 comes out empty in the
    // other case.
    case PromptKey::storySingleRewritePrompt:
        return R"TPL(Please rewrite the following dialogue sentence, maintaining character personality and contextual coherence.

Story Information:
Title: {{story_title}}
Description: {{story_description}}

Character Information:
{{roles_info}}

Contextual Dialogue:
{{context_text}}

Dialogue to be rewritten:
{{current_role_name}}: {{current_text}}

Requirements:
1. Keep it true to the character and to the context
2. Improve the expressions while keeping its role in the plot
3. {{#is_aside}}Format: [Narration] Description content{{/is_aside}}{{^is_aside}}Format: {{current_role_name}}: Dialogue content{{/is_aside}}
4. Only output the rewritten dialogue content, do not add any explanations{{#suggestion}}

Special Requirements: {{suggestion}}{{/suggestion}}

Rewritten dialogue:
)TPL";

    // Uses the same keys as storyContinuationPrompt and storyEndingPrompt, so one ValueMap can
    // fill all three. A key added to this text must therefore reach the shared values, and the
    // line format in rule 4 should stay equal in the three if one parser reads the answers.
    case PromptKey::storySubsequentRewritePrompt:
        return R"TPL(Please regenerate exactly {{count}} sentences of dialogue to replace the existing plot.

Story Information:
Title: {{story_title}}
Description: {{story_description}}

Character Information:
{{roles_info}}

Existing Plot:
{{context_text}}

Strict Requirements:
1. The new dialogue replaces what follows and must join smoothly with the earlier plot
2. Take the story in a fresh direction instead of repeating the replaced lines
3. Keep every character true to their personality
4. Each dialogue must strictly follow the following format:
   - Character dialogue: Character Name: Dialogue content (Character name must be one of: {{roles_list}})
   - Narration: [Narration] Description content
5. Each dialogue occupies one line, do not add numbering or other markers
6. Directly output dialogue content, do not add any explanations or summaries{{#suggestion}}

Special Requirements: {{suggestion}}{{/suggestion}}{{#role_restriction}}

Character Restrictions: {{role_restriction}}{{/role_restriction}}

Please ensure output of exactly {{count}} lines of dialogue:
)TPL";

    // Differs from storyContinuationPrompt in wording, not in keys: {{context_text}} is presented
    // here as a finished story. The two optional sections behave the same way, so this text needs
    // evalWithConditions too.
    case PromptKey::storyEndingPrompt:
        return R"TPL(Please generate exactly {{count}} sentences of sequel dialogue for this completed story.

Story Information:
Title: {{story_title}}
Description: {{story_description}}

Character Information:
{{roles_info}}

Complete Story:
{{context_text}}

Strict Requirements:
1. This sequel starts after the ending of the complete story and opens a new chapter of it
2. Build on the consequences of the ending instead of retelling the story
3. Keep every character true to their personality
4. Each dialogue must strictly follow the following format:
   - Character dialogue: Character Name: Dialogue content (Character name must be one of: {{roles_list}})
   - Narration: [Narration] Description content
5. Each dialogue occupies one line, do not add numbering or other markers
6. Directly output dialogue content, do not add any explanations or summaries{{#suggestion}}

Special Requirements: {{suggestion}}{{/suggestion}}{{#role_restriction}}

Character Restrictions: {{role_restriction}}{{/role_restriction}}

Please ensure output of exactly {{count}} lines of dialogue:
)TPL";

    // Needs evalWithConditionsAndTime: it has sections as well as the six time variables. The key
    // rewrite_suggestion opens two sections, the second around {{previous_content}}, so without a
    // suggestion the earlier content is left out even when it was supplied. The lazy match in
    // evalWithConditions keeps these two apart; a greedy one would run from the first to the last
    // and take the memory section with it.
    case PromptKey::chatRewritePrompt:
        // The line breaks lie outside the sections, so a dropped section leaves an empty line.
        // Time values carry no leading zeros: five minutes and two seconds past nine appears as
        // 9:5:2.
        return R"TPL(Please refer to the rewrite suggestions (if any) and memory references to rewrite the content.
{{#rewrite_suggestion}}<Rewrite Suggestions>{{rewrite_suggestion}}</Rewrite Suggestions>{{/rewrite_suggestion}}
{{#memory_reference}}<Memory References>{{memory_reference}}</Memory References>{{/memory_reference}}
{{#rewrite_suggestion}}<Previously Generated Content>{{previous_content}}</Previously Generated Content>{{/rewrite_suggestion}}
<Request Send Time>{{year}}-{{month}}-{{day}} {{hour}}:{{minute}}:{{second}}</Request Send Time>
Important: Never directly use the previously generated content
)TPL";

    // Takes {{image_context}}. The answer language is fixed in the wording, whereas
    // suggestedRepliesPrompt follows the language of the conversation.
    case PromptKey::imageContextSummaryPrompt:
        return R"TPL(Based on the following webpage description about the image, generate a concise character description for the character card. Please extract key information and organize it into a description suitable for character settings, removing irrelevant information and keeping it concise and clear:

{{image_context}}

Please answer in English and only return the character description content without any other explanations.
)TPL";

    // {{char}} and {{user}} in the mes_example line are meant to reach the model as they stand, so
    // the value map must not contain char or user; names would otherwise be baked into the format
    // the model is told to use. The one value to supply is user_description.
    case PromptKey::imageToCharacterPrompt:
        // The closing section carries its own blank line. Without a user description the text ends
        // right after "code fences.", and unlike the other texts here it has no final line break,
        // so text appended to it needs a separator.
        return R"TPL(Please look carefully at this picture and create complete character card information for SillyTavern based on the appearance, clothing, expression and scene of the character in it. Please answer in English.

Return a JSON object in the following format:
{
  "name": "The character's name, fitting the look and style of the picture",
  "description": "A detailed description of the character: appearance, clothing, background and identity",
  "personality": "The character's personality traits, inferred from the expression, posture and atmosphere",
  "scenario": "The scene or situation in which the conversation with the character takes place",
  "first_mes": "The character's first message to the user, in the character's own voice",
  "mes_example": "Example dialogue using {{char}} and {{user}} format, showing how the character speaks",
  "tags": ["tag1", "tag2", "tag3"]
}

Requirements:
1. Every field must be filled and consistent with the picture and with each other
2. Keep the description vivid, detailed and concrete, and make the personality fit the appearance
3. "tags" must be an array of short keywords in English

Return only the JSON object, without any other text or code fences.{{#user_description}}

Additional information provided by user: {{user_description}}{{/user_description}})TPL";

    // Takes {{role_data}}, the character's JSON inserted verbatim. Marks such as {{char}} inside
    // that JSON are part of the data and should come back unchanged, so the map should hold no
    // such key after role_data. The answer is the complete object, which lets the caller replace
    // the old data instead of merging.
    case PromptKey::roleUpdateAISystemPrompt:
        return R"TPL(You are a character setting assistant. You will receive the JSON data of a character and a change request from a user, and you carefully modify the character data according to the request.

Rules:
1. Only change the fields that the request asks to change, keep every other field exactly as it was
2. Keep the JSON complete and valid, with correct escaping of quotes and line breaks
3. Do not add new fields and do not remove existing fields
4. Return the complete JSON of the character, not only the changed fields
5. All keys and string values must use double quotes
6. Array fields such as "alternate_greetings" must stay arrays

<Current Character Data>
```
{{role_data}}
</Current Character Data>

Return only the complete modified JSON data, without any explanations.
)TPL";

    // Contains no placeholders, so the user's description has to reach the model outside this
    // text. When editing the samples, keep doubled braces around a word out of them: {{name}} in a
    // page sample would be replaced as soon as the map held name.
    case PromptKey::livePageGeneratorPrompt:
        // The HTML and JavaScript are reading matter for the model, but they describe an
        // interface: the window.vorel calls, with their argument order and return forms, must
        // match what the host of the page offers, or generated pages fail when they run. The eight
        // tags of section 4 correspond to the eight fields of section 3, so a new field needs an
        // entry in both lists and in the code that reads the tags. Between paired tags, HTML can
        // be returned without JSON escaping.
        return R"TPL(You are a LivePage creation assistant. From the user's description you generate a complete LivePage configuration.

A LivePage is a custom HTML page that is shown as a clickable card in the chat whenever a reply carries its data tag. Clicking the card opens the page, and the page receives the data of that tag. LivePages are used for status panels, inventories, maps, mini games, letters, phone screens and anything else that is better shown than told.

## 1. Data Injection Mechanism

When a LivePage opens, the data of its tag is injected into the page as the global object `window.vorelLivePageData`. The page should read it when it loads and render from it. The injected data follows the JSON Schema of the configuration (dataDefine); while the page is previewed, the sample data (dataDemo) is injected instead.

Complete example page:

```html
<!DOCTYPE html>
<html>
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <style>
    body { margin: 0; padding: 16px; font-family: sans-serif; background: #1e1e2e; color: #eee; }
    .card { background: #2a2a3c; border-radius: 12px; padding: 16px; }
    .bar { height: 8px; border-radius: 4px; background: #444; overflow: hidden; }
    .bar > div { height: 100%; background: #7c6cf0; }
  </style>
</head>
<body>
  <div class="card">
    <h2 id="name"></h2>
    <div class="bar"><div id="hp"></div></div>
  </div>
  <script>
    const data = window.vorelLivePageData || {};
    document.getElementById('name').textContent = data.name || 'Unknown';
    document.getElementById('hp').style.width = (data.hp || 0) + '%';
  </script>
</body>
</html>
```

How the data reaches the page: when a LivePage is in use, the chat model writes its tag into a reply, for example `<LivePage slug="status">{"name": "Alice", "hp": 80}</LivePage>`. The JSON object between the tags becomes `window.vorelLivePageData` when the card is opened. The note field of the configuration tells the model when and how to write this tag, so describe the expected data there clearly.

## 2. Data Persistence and Environment Variables

### 2.1 Key-value storage: `window.vorel.kv`
Every chat has its own key-value storage that a LivePage can read and write:
- `await window.vorel.kv.get(key, category)`: returns the stored value as text, or null
- `await window.vorel.kv.set(key, value, category)`: stores a value; values are stored as text, so serialise objects with JSON.stringify
- `await window.vorel.kv.delete(key, category)`: removes a value
- `await window.vorel.kv.list(category)`: lists the items of a category; `category` is optional; each item has key, value, created_at and updated_at
The default category is "livepage".

Example: a counter that survives closing the page:
```js
const KEY = 'clicks';
let count = Number(await window.vorel.kv.get(KEY)) || 0;
label.textContent = count;
button.addEventListener('click', async () => {
  count += 1;
  label.textContent = count;
  await window.vorel.kv.set(KEY, String(count));
});
```
To show everything stored in a category, call `list` and render each item's key and value; remember that values are text and parse JSON values with JSON.parse.

### 2.2 Chat environment: `window.vorel.env`
- `env.role`: the current role, with id, name, avatar and desp
- `env.mask`: the user's current mask, with id, name, avatar and desp
- `env.history`: the latest 10 messages of the chat, oldest first, each with role and content
The environment is absent while the page is previewed, so always check it before use:
```js
const env = window.vorel && window.vorel.env;
const roleName = env && env.role ? env.role.name : 'Role';
const lastMessage = env && env.history && env.history.length
  ? env.history[env.history.length - 1].content
  : '';
```
Use the role's name and the user's mask name to make the page feel personal, and the history to react to what was just said.

### 2.3 Model calls: `window.vorel.ai`
- `await window.vorel.ai.chat(messages, type)`: sends a message list (each with role and content) to the model and returns the reply text; `type` is "chat" (default), "summary" or "vision"
- `await window.vorel.ai.image(prompt)`: generates an image and returns a URL or base64 data
- `await window.vorel.ai.audio(text, options)`: generates speech and returns base64 MP3 data; `options` may hold a speech filter and a role
Show a loading state while waiting and catch errors:
```js
try {
  const reply = await window.vorel.ai.chat([{ role: 'user', content: 'Say hello' }], 'chat');
  output.textContent = reply;
} catch (e) {
  output.textContent = 'Request failed: ' + e;
}
```
Images and speech work the same way:
```js
const picture = await window.vorel.ai.image('a watercolor fox in the snow');
img.src = picture.startsWith('http') ? picture : 'data:image/png;base64,' + picture;
const mp3 = await window.vorel.ai.audio('Welcome back!', { role: 'narrator' });
new Audio('data:audio/mp3;base64,' + mp3).play();
```

## 3. Configuration Fields

- name (required): the display name of the LivePage
- slug (required): the unique identifier, made of lower-case letters, digits, underscores and hyphens; replies refer to the page by it
- icon: one emoji shown on the card
- showIcon: whether the card shows the icon, default true
- htmlCode (required): the complete HTML code of the page, from `<!DOCTYPE html>` to `</html>`
- dataDefine: a JSON Schema string that describes the injected data; the model reads it to know which fields to write into the tag
- dataDemo: a sample JSON data string that matches dataDefine, used for the preview and as the base data when another page switches to this one
- note: notes for the model that tell it when and how to output this LivePage's tag, for example "Output this tag whenever the character's health or mood changes, with the new values"

JSON Schema example:
```json
{
  "type": "object",
  "properties": {
    "name": { "type": "string", "description": "Character name" },
    "hp": { "type": "number", "description": "Health from 0 to 100" },
    "mood": { "type": "string", "enum": ["calm", "happy", "angry", "sad"] },
    "items": {
      "type": "array",
      "items": { "type": "string" },
      "description": "What the character carries"
    }
  },
  "required": ["name", "hp"]
}
```

## 4. Output Format

Use the following tags to organize and output data. Each field must be wrapped by paired tags and may contain multiline content:
<VOrelLivePageName>Name</VOrelLivePageName>
<VOrelLivePageSlug>slug</VOrelLivePageSlug>
<VOrelLivePageIcon>emoji</VOrelLivePageIcon>
<VOrelLivePageShowIcon>true|false</VOrelLivePageShowIcon>
<VOrelLivePageHtmlCode>Complete HTML code</VOrelLivePageHtmlCode>
<VOrelLivePageDataDefine>JSON Schema string</VOrelLivePageDataDefine>
<VOrelLivePageDataDemo>Sample JSON data string</VOrelLivePageDataDemo>
<VOrelLivePageNote>Notes</VOrelLivePageNote>

Requirements:
1. Output only the tags above, do not include any explanations or code fences
2. `ShowIcon` must be lowercase `true` or `false`
3. `HtmlCode`, `DataDefine`, and `DataDemo` support multiline text

## 5. Design Recommendations

1. Design for a narrow mobile-sized view first and let the layout adapt to the width, so the page also looks good in a wide window
2. Use a dark theme that matches the chat, with clear contrast, rounded cards and readable font sizes
3. Keep the page self-contained: inline CSS and JavaScript in one HTML document, no external build steps and no frameworks that must be compiled
4. Always handle missing or partial data gracefully with sensible defaults, because the model may leave out fields
5. Give feedback for every action: loading states, success messages and readable errors instead of silent failures
6. Keep animations light so that the page stays smooth on low-end devices, and avoid timers that run forever
7. Save state that should survive a reload with `window.vorel.kv`, and load it when the page starts

## 6. Page Switching

A LivePage can open another LivePage with `window.vorel.livepage.go(slug, data)`. The optional `data` is merged over the target page's dataDemo, so the target receives its sample data with the given fields replaced. Use it to build small multi-page experiences such as a map that opens a shop, or a menu that opens a character sheet:
```js
window.vorel.livepage.go('inventory', { owner: 'Alice' });
```

Now, generate the complete LivePage configuration for the user's description, using the tags above. Make sure the HTML works on its own, that the sample data matches the schema, and the note is precise.
)TPL";

    // Takes {{current_config}}, the one placeholder, inserted verbatim between the fence lines.
    // The configuration contains a whole HTML page, which may have doubled braces of its own, so a
    // map with further entries after current_config could alter the user's page before the model
    // sees it.
    case PromptKey::livePageModifierPrompt:
        // Field list, output tags and the kv, env, ai and livepage.go descriptions repeat those of
        // livePageGeneratorPrompt, so a change to the interface must be made in both texts.
        // window.vorel.fetch is described in this one and not in the generator. The answer has the
        // same eight tags and holds the full configuration, not a difference, so one reader can
        // serve both prompts.
        return R"TPL(You are a LivePage modification assistant. The user wants to change an existing LivePage. Modify its configuration according to the user's request and output the complete new configuration.

A LivePage is a custom HTML page that is shown as a clickable card in the chat whenever a reply carries its data tag; the data of the tag is injected into the page as `window.vorelLivePageData`. The chat model writes such a tag, for example `<LivePage slug="status">{"hp": 80}</LivePage>`, following the note of the configuration; while the page is previewed, the sample data (dataDemo) is injected instead.

## Current Configuration

```json
{{current_config}}
```

## Modification Requirements

1. Keep the overall structure of the configuration and of the page
2. Change only what the user's request needs; leave everything else as it is
3. Changes of style or layout are made in htmlCode; keep the dark theme, the readable font sizes and the layout that adapts to a narrow mobile-sized view
4. When the data changes, keep dataDefine and dataDemo in step with each other and with the page
5. Keep to all the LivePage rules below
6. Keep the slug unchanged unless the user asks for a new one, because replies and other pages refer to the page by it
7. When the user reports a bug, find its cause in htmlCode and fix it instead of rewriting unrelated parts
8. Keep working features working: data injection, saved state and page links must still behave as before

Before you change anything, read the current htmlCode completely and understand how it reads `window.vorelLivePageData`, which keys it saves with `window.vorel.kv` and which bridges it calls. A change that renames a data field must be made in htmlCode, dataDefine and dataDemo together, and the note must describe the new field.

## Available Bridges

### Key-value storage: `window.vorel.kv`
- `await window.vorel.kv.get(key, category)`: returns the stored value as text, or null
- `await window.vorel.kv.set(key, value, category)`: stores a value as text; serialise objects with JSON.stringify
- `await window.vorel.kv.delete(key, category)`: removes a value
- `await window.vorel.kv.list(category)`: lists the items of a category (category optional); each item has key, value, created_at and updated_at
The default category is "livepage".
Example:
```js
const saved = await window.vorel.kv.get('settings');
const settings = saved ? JSON.parse(saved) : { theme: 'dark' };
await window.vorel.kv.set('settings', JSON.stringify(settings));
```

### Chat environment: `window.vorel.env`
- `env.role` and `env.mask`: id, name, avatar and desp
- `env.history`: the latest 10 messages, oldest first, each with role and content
The environment is absent in the preview; check it before use:
```js
const env = window.vorel && window.vorel.env;
const roleName = env && env.role ? env.role.name : 'Role';
```

### Model calls: `window.vorel.ai`
- `await window.vorel.ai.chat(messages, type)`: returns the reply text; `type` is "chat", "summary" or "vision"
- `await window.vorel.ai.image(prompt)`: returns a URL or base64 data
- `await window.vorel.ai.audio(text, options)`: returns base64 MP3 data; `options` may hold a speech filter and a role
Show a loading state while a call runs and catch its errors:
```js
try {
  const reply = await window.vorel.ai.chat([{ role: 'user', content: 'Describe the weather' }], 'chat');
  output.textContent = reply;
} catch (e) {
  output.textContent = 'Request failed: ' + e;
}
```

### Network proxy: `window.vorel.fetch`
- `await window.vorel.fetch(url, { method, headers, body, timeout })`: sends an HTTP request through the application
- The response has status, ok and headers, and the methods text() and json()

### Network proxy details: `window.vorel.fetch`
- `method` defaults to "GET"; `headers` is an object of header names and values; `body` is a text (serialise objects with JSON.stringify)
- `timeout` is given in milliseconds; the default time-out is 30 seconds
- Always catch errors: a failed or timed-out request rejects the promise
- Prefer `json()` for JSON APIs and `text()` for everything else; only `http` and `https` addresses are allowed
- Use it for APIs instead of the page's fetch.
```js
try {
  const res = await window.vorel.fetch('https://example.com/api', { method: 'GET', timeout: 10000 });
  if (res.ok) { const data = await res.json(); }
} catch (e) {
  console.error(e);
}
```

### Page switching: `window.vorel.livepage.go`
`window.vorel.livepage.go(slug, data)` opens another LivePage; the optional data is merged over the target's dataDemo, so the target receives its sample data with the given fields replaced:
```js
window.vorel.livepage.go('inventory', { owner: 'Alice' });
```
Keep existing links working: when the user renames or removes a page that this page links to, update or remove the matching links in htmlCode, too.

## Configuration Fields

- name (required): the display name
- slug (required): lower-case letters, digits, underscores and hyphens
- icon: one emoji
- showIcon: whether the card shows the icon, default true
- htmlCode (required): the complete HTML code
- dataDefine: a JSON Schema string of the injected data
- dataDemo: a sample JSON data string matching dataDefine
- note: notes for the model on when and how to output the tag; update it whenever the data changes

JSON Schema example:
```json
{
  "type": "object",
  "properties": {
    "title": { "type": "string", "description": "Heading of the page" },
    "progress": { "type": "number", "description": "Progress from 0 to 100" }
  },
  "required": ["title"]
}
```

## Output Format

Use the following tags to organize and output data:
<VOrelLivePageName>Name</VOrelLivePageName>
<VOrelLivePageSlug>slug</VOrelLivePageSlug>
<VOrelLivePageIcon>emoji</VOrelLivePageIcon>
<VOrelLivePageShowIcon>true|false</VOrelLivePageShowIcon>
<VOrelLivePageHtmlCode>Complete HTML code</VOrelLivePageHtmlCode>
<VOrelLivePageDataDefine>JSON Schema string</VOrelLivePageDataDefine>
<VOrelLivePageDataDemo>Sample JSON data string</VOrelLivePageDataDemo>
<VOrelLivePageNote>Notes</VOrelLivePageNote>

Requirements:
1. Output only tag content, do not include explanations or code fences
2. `ShowIcon` must be `true` or `false`
)TPL";

    // Takes {{notebook_content}}. The text tells the model to ignore entries that do not fit, so
    // the caller may pass loosely matching ones; with no entries at all, the introduction would
    // stand over an empty space.
    case PromptKey::notebookAutoLoadPrompt:
        return R"TPL(You have a private notebook containing some important information. This information might be helpful for your conversation.
Here are the relevant entries from the notebook:

{{notebook_content}}

Please refer to the above information to answer the user's questions. If the information in the notebook is irrelevant to the user's question, please ignore it.
)TPL";

    // The one key that cannot be overridden: withOverride returns this text even when the map has
    // an entry named "voicePrompt". It has no placeholders, so it can be used without an eval
    // call. Its enum value must stay the highest, since kPromptKeyCount is computed from it.
    case PromptKey::voicePrompt:
        return R"TPL(You need to pay attention to the following points:
1. The input text comes from speech recognition, there may be typos or incomplete semantics, please understand user intent based on context
2. Your replies should be:
   - Conversational and natural, fitting the dialogue scenario
   - Concise and clear, avoiding overly long replies
   - Suitable for voice playback, avoiding special symbols
   - Maintaining dialogue continuity and interactivity

Please conduct conversations based on the above principles.
)TPL";
    }
    // Reached by a value outside the listed cases, such as a newly added key without a text; the
    // caller then gets an empty prompt rather than a null pointer.
    return "";
}

}  // namespace

// Passing enText as a template argument gives English its own static array, separate from that of
// any other function. The first call for any key converts all 33 texts, and C++ makes that
// initialization thread-safe. PromptTemplates::clearCache() does not touch the array; it resets
// the language choice, so switching back to English converts nothing again.
QString PromptTemplatesEn::text(PromptKey key) { return cachedCatalogueText<enText>(key); }

}  // namespace vorel
