/*
 * Holds the word lists and patterns of three recognisers: entity_lexicon for names, places, items,
 * creatures and relations; context_lexicon for reference words and gender fields; and
 * event_lexicon for event verbs, state markers and sentence templates. Each word array gets a span
 * that has the same name without _WORDS or _ROWS. Event templates hold placeholders. expand fills
 * the lexicon's word lists into them and leaves {characters} and {places} to be filled for each
 * sentence. TEMPLATES and TEMPLATE_NAME_ANCHORS match index for index, so a template must be added
 * to both, in the same position.
 */
#include "app/manuscript_analysis/recognition_lexicons.h"

#include <utility>

// Patterns are raw strings so that they read exactly as the rules write them: \u4e00 and \" are
// the pattern dialect's escapes, translated by RulePattern.

namespace entity_lexicon {

// --- Building blocks ---
constinit const QStringView NAME_CHARS = uR"re([\u4e00-\u9fffA-Za-z0-9·])re";
// Differs from NAME_CHARS only in leaving out Latin letters and digits, so it admits person names
// written in Han characters or with the middle dot.
constinit const QStringView CHARACTER_CHARS = uR"re([\u4e00-\u9fff·])re";
// A zero-width stop: it ends a lazy target at a clause mark, a connective or the end of the text
// without consuming it.
constinit const QStringView CONNECTOR_LOOKAHEAD = uR"re((?=，|,|。|；|;|！|!|？|\?|並且|並|接著|隨後|然後|之後|$))re";
// Longer verbs come before their one-character stems, so in 他說道 the verb is 說道 and not 說.
// DIALOGUE_FORWARD_PATTERN and DIALOGUE_REVERSE_PATTERN write the same alternation out again, so
// an edit here must be repeated there.
constinit const QStringView SPEECH_VERBS = uR"re(說道|問道|答道|喊道|笑道|回應道|回答道|回答|回問|開口說|說|問|答|喊)re";
// The full-width ，。！？；：、, the ASCII , . ! ? ; :, the corner brackets, both kinds of parentheses,
// the space, the straight double quote and the curly quotes.
constinit const QStringView STRIPPED_PUNCTUATION = u"，。！？；：、,.!?;:『』「」()（） \"“”‘’";

// --- Lexicons ---
constinit const QStringView COMMON_SURNAMES =
    u"趙錢孫李周吳鄭王馮陳褚衛蔣沈韓楊朱秦尤許何呂施張孔曹嚴華金魏陶姜戚謝鄒喻柏白水竇章雲蘇潘葛奚范彭郎魯韋昌馬苗鳳花方俞任袁"
    u"柳鮑史唐費廉岑薛雷賀倪湯滕殷羅畢郝鄔安常樂于傅皮卞齊康伍余元卜顧孟平黃和穆蕭尹姚邵湛汪祁毛禹狄米貝明臧計伏成戴宋茅龐熊紀"
    u"舒屈項祝董梁杜阮藍閔席季麻強賈路婁危江童顏郭梅盛林刁鍾徐邱駱高夏蔡田樊胡凌霍虞萬支柯管盧莫房裘繆解應宗丁宣賁鄧郁單杭洪包"
    u"諸左石崔吉龔程邢滑裴陸榮翁荀羊惠甄麴家封芮羿儲靳汲邴糜松井段富巫烏焦巴弓牧隗山谷車侯宓蓬全郗班仰秋仲伊宮寧仇欒暴甘厲戎祖"
    u"武符劉景詹束龍葉幸司韶黎喬蒼雙聞莘黨翟譚貢勞逄姬申扶堵冉宰酈雍桑桂濮牛壽通邊扈燕冀郟浦尚農溫別莊晏柴瞿閻慕連茹習宦艾魚容"
    u"向古易慎戈廖庾終暨居衡步都耿滿弘匡國文寇廣祿闕東歐殳沃利蔚越夔隆師鞏厙聶晁勾敖融冷訾辛闞那簡饒空曾毋沙乜養鞠須豐巢關蒯相"
    u"查後荊紅游竺權逯蓋益桓公";
// Words refused as character names: pronouns, counted people, titles and fragments of two to four
// characters that the name patterns would otherwise capture.
constexpr QStringView CHARACTER_BLOCKLIST_WORDS[] = {
    u"一位", u"一個", u"一名", u"一道", u"三人", u"不能", u"不要", u"人員", u"他們", u"何回", u"你們", u"來人",
    u"依舊", u"兩人", u"其中", u"再為", u"冷冷", u"力量", u"只是", u"女人", u"她們", u"如果", u"孩子", u"對方",
    u"少女", u"少年", u"希望", u"店長", u"成員", u"我們", u"明明", u"有人", u"此人", u"歷史", u"沒人", u"深淵",
    u"王也", u"男人", u"眾人", u"老人", u"老師", u"自己", u"車窗", u"辛苦", u"這道", u"那人", u"雙瞳", u"韓隊",
    u"龐大", u"主人公", u"任何人", u"其他人", u"平穩地", u"平靜回", u"平靜地", u"所有人", u"管理者", u"簡單來", u"而是在", u"顧自地",
    u"心靈連結", u"契約收容物",
};
// The span views a static array, so it stays valid for the whole program.
constinit const std::span<const QStringView> CHARACTER_BLOCKLIST = CHARACTER_BLOCKLIST_WORDS;
constexpr QStringView ENTITY_BLOCKLIST_WORDS[] = {
    u"不同", u"事情", u"任務", u"位置", u"前方", u"力量", u"問題", u"後方", u"戒備", u"戰備", u"技能", u"招式",
    u"攻擊", u"方向", u"方法", u"東西", u"此處", u"武器", u"物品", u"狀態", u"目標", u"能力", u"裝備", u"調查",
    u"身旁", u"辦法", u"這裡", u"道具", u"那裡", u"附近", u"面前", u"最後十秒",
};
constinit const std::span<const QStringView> ENTITY_BLOCKLIST = ENTITY_BLOCKLIST_WORDS;
constexpr QStringView LOCATION_SUFFIXES_WORDS[] = {
    u"城", u"村", u"鎮", u"國", u"島", u"山", u"谷", u"林", u"森林", u"海", u"湖", u"河",
    u"街", u"路", u"巷", u"店", u"院", u"所", u"塔", u"宮", u"殿", u"門", u"府", u"館",
    u"樓", u"廟", u"洞", u"洞窟", u"遺跡", u"碼頭", u"廣場", u"車站", u"房", u"室", u"庫", u"層",
    u"區", u"界", u"域",
};
constinit const std::span<const QStringView> LOCATION_SUFFIXES = LOCATION_SUFFIXES_WORDS;
constexpr QStringView ITEM_SUFFIXES_WORDS[] = {
    u"刀", u"劍", u"槍", u"弓", u"杖", u"戒", u"戒指", u"項鍊", u"鑰匙", u"令", u"符", u"珠",
    u"石", u"書", u"卷", u"甲", u"衣", u"袍", u"靴", u"冠", u"盔", u"面具", u"藥", u"丹",
    u"瓶", u"盒", u"袋", u"筆記", u"鎖鏈", u"鏈", u"儀器", u"檔案", u"卷軸", u"徽章", u"護符", u"手環",
    u"手機", u"卡片", u"平板",
};
constinit const std::span<const QStringView> ITEM_SUFFIXES = ITEM_SUFFIXES_WORDS;
constexpr QStringView SPEECH_MODIFIERS_WORDS[] = {
    u"壓低聲音", u"提高聲音", u"繼續", u"接著", u"隨即", u"立刻", u"立即", u"緩緩", u"慢慢", u"輕聲", u"低聲", u"沉聲",
    u"冷聲", u"大聲", u"小聲", u"平靜", u"認真", u"淡淡", u"突然", u"終於", u"再次", u"微微", u"忍不住", u"下意識",
    u"在一旁", u"回過頭", u"轉過身", u"皺著眉", u"皺眉", u"回頭", u"抬頭", u"轉頭", u"低頭", u"輕輕", u"同時", u"剛才",
    u"也", u"冷冷地", u"平靜地", u"平穩地", u"愣愣地", u"大步", u"小心翼翼地", u"只是", u"仍然", u"依舊", u"沒有", u"並未",
    u"尚未", u"點了",
};
constinit const std::span<const QStringView> SPEECH_MODIFIERS = SPEECH_MODIFIERS_WORDS;
constexpr QStringView ACQUISITION_VERBS_WORDS[] = {
    u"獲得", u"拿到", u"取得", u"拿起", u"拿著", u"握著", u"撿起", u"拾起", u"接過", u"收下", u"持有", u"攜帶著",
    u"攜帶", u"背著", u"佩戴", u"穿上", u"裝備了", u"裝備",
};
constinit const std::span<const QStringView> ACQUISITION_VERBS = ACQUISITION_VERBS_WORDS;
constexpr QStringView CREATURE_LABELS_WORDS[] = {
    u"怪物", u"魔物", u"寵物", u"戰寵", u"靈寵", u"獸寵", u"契約獸", u"召喚獸", u"坐騎",
};
constinit const std::span<const QStringView> CREATURE_LABELS = CREATURE_LABELS_WORDS;
constexpr QStringView MONSTER_LABELS_WORDS[] = {
    u"怪物", u"魔物",
};
constinit const std::span<const QStringView> MONSTER_LABELS = MONSTER_LABELS_WORDS;

// --- Text patterns ---
constinit const RulePatternConstant SENTENCE_SPLIT_PATTERN{uR"re((?<=[。！？!?])|\n+)re"};
// Anchored at the start: an optional opening quote, then one or more sequence words. Because of
// the + a stacked run such as 隨後突然 matches as one piece.
constinit const RulePatternConstant LEADING_NOISE{uR"re(^(?:[「『\"“‘]?)(?:隨後|接著|然後|此時|這時|突然|很快|隔天|當晚|只見|於是|而後)+)re"};
// Anchored at the end, so it matches at most one trailing particle or one of the short verb
// complements 一眼 and 一下.
constinit const RulePatternConstant TRAILING_PARTICLES{uR"re((?:了|著|過|一眼|一下)$)re"};
// The numeral is optional here, so a bare measure word at the start also matches (把劍 matches on
// 把). COUNTED_QUANTITY_PREFIX requires the numeral and adds 頭.
constinit const RulePatternConstant QUANTITY_PREFIX{uR"re(^(?:一|兩|三|四|五|六|七|八|九|十)?(?:把|柄|件|枚|顆|張|本|卷|隻|個|座|棟|間|處|條|塊))re"};
constinit const RulePatternConstant COUNTED_QUANTITY_PREFIX{
    uR"re(^(?:一|兩|三|四|五|六|七|八|九|十)(?:把|柄|件|枚|顆|張|本|卷|隻|個|座|棟|間|處|條|塊|頭))re"};

// --- Recognition patterns ---
constinit const RulePatternConstant DIALOGUE_FORWARD_PATTERN{
    uR"re((?:^|[。！？!?，,；;])\s*[「『\"“‘]?(?P<prefix>[\u4e00-\u9fff·]{1,18}?)(?P<verb>說道|問道|答道|喊道|笑道|回應道|回答道|回答|回問|開口說|說|問|答|喊)(?!話))re"};
// The quote must close first. Then comes an optional comma, a lazy prefix and a speech verb that a
// clause mark or the end must follow. In 」李明說道。 the prefix grows from 李 to 李明 before 說道 fits and 。
// satisfies the lookahead.
constinit const RulePatternConstant DIALOGUE_REVERSE_PATTERN{
    uR"re([」』\"”]\s*[，,]?\s*(?P<prefix>[\u4e00-\u9fff·]{1,18}?)(?P<verb>說道|問道|答道|喊道|笑道|回應道|回答道|回答|回問|開口說|說|問|答|喊)(?=\s*[。！？!?，,；;]|$))re"};
// The name class is greedy, so it takes up to six following Han characters or middle dots after
// the introducing word.
constinit const RulePatternConstant CHARACTER_INTRODUCTION_PATTERN{
    uR"re((?:名叫|叫做|自稱|介紹自己是|名字是)(?P<name>[\u4e00-\u9fff·]{2,6}))re"};
// The prefix is lazy and needs at least two characters, so it stops at the first action verb after
// the clause start.
constinit const RulePatternConstant CHARACTER_ACTION_PATTERN{
    uR"re((?:^|[。！？!?，,；;])\s*(?P<prefix>[\u4e00-\u9fff·]{2,12}?)(?:點頭|搖頭|下達命令|下令|轉身|站起身|站起|走上前|走來|看向|望向|開口))re"};
// Takes exactly two Han characters at the start of the sentence. The cue word after them is only a
// lookahead and stays out of the match.
constinit const RulePatternConstant CHARACTER_NARRATIVE_PATTERN{
    uR"re(^\s*(?:但|而|不過|隨後|接著|然後|此時|這時|直到這時|下一秒)?\s*[「『\"“‘]?(?P<name>[\u4e00-\u9fff]{2})(?=的|臉|目光|眼神|神情|語氣|聲音|身體|腳步|背影|瞬間|忽然|突然|立刻|緩緩|慢慢|輕聲|低聲|沉聲|安靜|沉默|端坐|站起|走向|看向|望向|點頭|搖頭|開口|回答|說|問|喊|笑|哭|怒|愣|停|收|抬|轉|率先))re"};
// The greedy {2,4} backs off to fit a title: 「李明先生 first takes 李明先生, then gives back 先生 so that
// the title can match.
constinit const RulePatternConstant CHARACTER_VOCATIVE_PATTERN{
    uR"re([「『\"“](?P<name>[\u4e00-\u9fff·]{2,4})(?:大人|先生|小姐|隊長|老師|前輩))re"};
// The verb list copies ACQUISITION_VERBS, and the lookahead copies CONNECTOR_LOOKAHEAD. 攜帶著 and
// 裝備了 come before their shorter forms. In 李明拿起長劍， the source is 李明, the verb 拿起 and the target 長劍.
constinit const RulePatternConstant OWNERSHIP_PATTERN{
    uR"re((?P<source>[\u4e00-\u9fff·]{2,8}?)(?P<verb>獲得|拿到|取得|拿起|拿著|握著|撿起|拾起|接過|收下|持有|攜帶著|攜帶|背著|佩戴|穿上|裝備了|裝備)(?P<target>[\u4e00-\u9fffA-Za-z0-9·]{2,16}?)(?=，|,|。|；|;|！|!|？|\?|並且|並|接著|隨後|然後|之後|$))re"};
// The label comes first, then a full-width or ASCII colon, then a target in optional brackets. The
// brackets on the two sides are matched independently.
constinit const RulePatternConstant CREATURE_LABEL_PATTERN{
    uR"re((?P<label>怪物|魔物|寵物|戰寵|靈寵|獸寵|契約獸|召喚獸|坐騎)[：:]\s*[「『【]?(?P<target>[\u4e00-\u9fffA-Za-z0-9·]{2,16}?)[」』】]?(?=，|,|。|；|;|！|!|？|\?|$))re"};
// The name comes before the label here: 名為…的 plus a label from the same set as
// CREATURE_LABEL_PATTERN.
constinit const RulePatternConstant NAMED_CREATURE_PATTERN{
    uR"re(名為[「『【]?(?P<target>[\u4e00-\u9fffA-Za-z0-9·]{2,16}?)[」』】]?的(?P<label>怪物|魔物|寵物|戰寵|靈寵|獸寵|契約獸|召喚獸|坐騎))re"};
// 契約了 comes before 契約, so the particle is not read as the first character of the target.
constinit const RulePatternConstant PET_ACTION_PATTERN{
    uR"re((?P<verb>收養|領養|飼養|馴服|收服|契約了|契約)(?:一隻|一頭|那隻|那頭)?(?:名為)?[「『【]?(?P<target>[\u4e00-\u9fffA-Za-z0-9·]{2,16}?)[」』】]?(?=，|,|。|；|;|！|!|？|\?|$))re"};
// The optional measure words are limited to 一隻, 一頭, 那隻 and 那頭. Any other classifier stays in the
// target.
constinit const RulePatternConstant MONSTER_ACTION_PATTERN{
    uR"re((?P<verb>遭遇|擊敗|討伐|殺死|斬殺|襲擊了|襲擊)(?:一隻|一頭|那隻|那頭)?[「『【]?(?P<target>[\u4e00-\u9fffA-Za-z0-9·]{2,16}?)[」』】]?(?=，|,|。|；|;|！|!|？|\?|$))re"};
// The verb list includes 位於, which event_lexicon::LOCATION_VERBS does not have.
constinit const RulePatternConstant LOCATION_PATTERN{
    uR"re((?P<verb>來到|抵達|進入|回到|身處|留在|前往|走進|返回|趕往|位於)(?P<target>[\u4e00-\u9fffA-Za-z0-9·]{2,16}?)(?=，|,|。|；|;|！|!|？|\?|並且|並|接著|隨後|然後|之後|$))re"};

// --- Relation verb groups ---
constinit const RelationPattern RELATION_PATTERN_ROWS[] = {
    {RulePatternConstant{uR"re(保護|守護|護住|掩護)re"}, u"協助"},
    {RulePatternConstant{uR"re(救下|救出|救援|搭救)re"}, u"協助"},
    {RulePatternConstant{uR"re(協助|幫助|支援|援助)re"}, u"協助"},
    {RulePatternConstant{uR"re(攻擊|襲擊|追殺|殺向|刺殺)re"}, u"敵對"},
    {RulePatternConstant{uR"re(背叛|出賣)re"}, u"背叛"},
    {RulePatternConstant{uR"re(信任|相信|託付)re"}, u"信任"},
    {RulePatternConstant{uR"re(喜歡|愛上|愛著|戀慕)re"}, u"感情"},
    {RulePatternConstant{uR"re(拜.*為師|收.*為徒)re"}, u"師徒"},
};
// Several rows give the same relation word, 協助. The 師徒 row's .* takes any text between 拜 and 為師,
// or between 收 and 為徒.
constinit const std::span<const RelationPattern> RELATION_PATTERNS = RELATION_PATTERN_ROWS;

// --- Guards ---
constinit const RulePatternConstant RELATION_ADVERBS{uR"re((?:挺身|主動|立刻|立即|再次|悄悄|暗中|全力|一直|終於|決定|試圖|想要|開始)*$)re"};
// Anchored at the end of the text it is given, so only a negation directly before the position,
// apart from white space, counts.
constinit const RulePatternConstant NEGATION_PREFIX{uR"re((?:未|沒有|沒能|並未|從未|不曾|尚未)\s*$)re"};
// The marker may stand up to 18 characters before the end, but no sentence mark may come between.
// In 如果他來到 the marker is three characters back.
constinit const RulePatternConstant HYPOTHETICAL_PREFIX{uR"re((?:如果|假如|若是|可能|也許|或許|打算|準備|想要|試圖)[^。！？]{0,18}$)re"};

// --- Words of the cleaners and the name tests ---
constexpr QStringView CHARACTER_LEADING_TITLES_WORDS[] = {
    u"那名", u"這名", u"一名", u"一位", u"那位", u"這位",
};
// Titles that stand before a person word (那名少年). These are counted-person prefixes, not names.
constinit const std::span<const QStringView> CHARACTER_LEADING_TITLES = CHARACTER_LEADING_TITLES_WORDS;
constexpr QStringView ENTITY_LEADING_PARTICLES_WORDS[] = {
    u"了", u"到", u"往", u"向", u"至", u"那座", u"這座", u"那個", u"這個",
};
// One of these is removed at most, by without_leading_particle.
constinit const std::span<const QStringView> ENTITY_LEADING_PARTICLES = ENTITY_LEADING_PARTICLES_WORDS;
constexpr QStringView ENTITY_TRAILING_PLACES_WORDS[] = {
    u"之中", u"裡面", u"內部", u"附近",
};
// Place words that follow a name, such as the 之中 of 城堡之中.
constinit const std::span<const QStringView> ENTITY_TRAILING_PLACES = ENTITY_TRAILING_PLACES_WORDS;
constexpr QStringView ENTITY_TRAILING_TIMES_WORDS[] = {
    u"之後", u"以後", u"以前", u"的時候", u"時", u"後", u"前",
};
// 之後 and 以後 share their last character with 後, and 以前 shares its last character with 前.
constinit const std::span<const QStringView> ENTITY_TRAILING_TIMES = ENTITY_TRAILING_TIMES_WORDS;
constexpr QStringView PERSON_NAME_REFUSED_WORDS_WORDS[] = {
    u"有人", u"眾人", u"街道", u"目擊", u"銀光", u"冷風", u"任何人", u"成員", u"車窗", u"雙瞳", u"解決", u"步一步",
    u"通常", u"地點",
};
// Whole words refused as person names, even though they pass the character tests.
constinit const std::span<const QStringView> PERSON_NAME_REFUSED_WORDS = PERSON_NAME_REFUSED_WORDS_WORDS;
constexpr QStringView PERSON_NAME_REFUSED_ENDINGS_WORDS[] = {
    u"人", u"者", u"地", u"後", u"前", u"中", u"上", u"下",
};
// Single-character endings refused for person names. The set includes direction words and 地.
constinit const std::span<const QStringView> PERSON_NAME_REFUSED_ENDINGS = PERSON_NAME_REFUSED_ENDINGS_WORDS;
constexpr QStringView PERSON_NAME_PARTICLE_ENDINGS_WORDS[] = {
    u"了", u"著", u"過",
};
// The same three particles as TARGET_LEADING_PARTICLES in event_lexicon.
constinit const std::span<const QStringView> PERSON_NAME_PARTICLE_ENDINGS = PERSON_NAME_PARTICLE_ENDINGS_WORDS;
// A string of single pronoun and demonstrative characters, not a list of words.
constinit const QStringView POINTER_CHARACTERS = u"他她它你我這那此誰";
constinit const QStringView FALLBACK_CLAUSE_MARKS = u"，,。；;！!？?「」『』";
// 並且 comes before 並, in the same order as CONNECTOR_LOOKAHEAD.
constexpr QStringView FALLBACK_AFTER_STOP_WORDS_WORDS[] = {
    u"並且", u"並", u"接著", u"隨後", u"然後", u"之後", u"免得", u"避免", u"讓", u"使",
};
constinit const std::span<const QStringView> FALLBACK_AFTER_STOP_WORDS = FALLBACK_AFTER_STOP_WORDS_WORDS;

// --- Recognition passes ---
constexpr QStringView SPEAKER_REFUSED_ENDINGS_WORDS[] = {
    u"沒有", u"並未", u"尚未", u"不是", u"不曾", u"點",
};
// Endings refused for a speaker prefix: negations, plus 點, which also opens the modifier 點了.
constinit const std::span<const QStringView> SPEAKER_REFUSED_ENDINGS = SPEAKER_REFUSED_ENDINGS_WORDS;
// The same two characters as ADDRESS_WORDS: the words that come between a speaker and a listener.
constinit const QStringView SPEAKER_CUT_CHARACTERS = u"對向";
constexpr QStringView OWNER_HOLDING_PLACES_WORDS[] = {
    u"手中", u"手裡", u"身上", u"懷中", u"腰間",
};
// Body and hand places where a held item sits.
constinit const std::span<const QStringView> OWNER_HOLDING_PLACES = OWNER_HOLDING_PLACES_WORDS;
constexpr QStringView PET_KEEPING_VERBS_WORDS[] = {
    u"收養", u"領養", u"飼養",
};
// The keeping verbs of PET_ACTION_PATTERN, without 馴服, 收服 and 契約.
constinit const std::span<const QStringView> PET_KEEPING_VERBS = PET_KEEPING_VERBS_WORDS;
constexpr QStringView ACTOR_REASON_WORDS_WORDS[] = {
    u"人物", u"主動方", u"執行者", u"發言",
};
constinit const std::span<const QStringView> ACTOR_REASON_WORDS = ACTOR_REASON_WORDS_WORDS;
constexpr QStringView ACTION_REASON_WORDS_WORDS[] = {
    u"明確", u"句型", u"判斷",
};
constinit const std::span<const QStringView> ACTION_REASON_WORDS = ACTION_REASON_WORDS_WORDS;
constexpr PlaceSubtypeWord PLACE_SUBTYPE_WORDS_ROWS[] = {
    {u"region", u"地區"}, {u"city", u"城市"}, {u"place", u"具體地點"},
    {u"dungeon", u"副本地點"}, {u"forbidden_place", u"特殊地點"},
};
// Pairs of a subtype key and its display word. OTHER_PLACE_WORD is the general word for a place.
constinit const std::span<const PlaceSubtypeWord> PLACE_SUBTYPE_WORDS = PLACE_SUBTYPE_WORDS_ROWS;
constinit const QStringView OTHER_PLACE_WORD = u"地點";

// Uses COUNTED_QUANTITY_PREFIX, so the quantity step needs a numeral.
QString without_leading_particle(const QString& name, std::span<const QStringView> particles) {
    return without_leading_particle(name, particles, COUNTED_QUANTITY_PREFIX);
}

// Removes at most one particle, the first in list order that the name starts with. The quantity
// pattern then runs on the remainder, so with the anchored COUNTED_QUANTITY_PREFIX, 到一座石塔 loses 到
// and then meets 一座 at the start. A name without a particle still goes through the quantity step.
QString without_leading_particle(const QString& name, std::span<const QStringView> particles,
                                 const RulePattern& counted_quantity) {
    for (const QStringView particle : particles) {
        if (!name.startsWith(particle)) continue;
        return counted_quantity.remove_first(name.mid(particle.size()));
    }
    return counted_quantity.remove_first(name);
}

}  // namespace entity_lexicon

namespace context_lexicon {

// Reference words for a person. The same words appear, in another order, in
// event_lexicon::REFERENCE_PATTERN.
constexpr QStringView REFERENCES_WORDS[] = {
    u"他", u"其", u"她", u"對方", u"那位女人", u"那位男人", u"那名少女", u"那名少年",
};
constinit const std::span<const QStringView> REFERENCES = REFERENCES_WORDS;
// 其 and 對方 are in neither the male nor the female list, so they carry no gender.
constexpr QStringView MALE_REFERENCES_WORDS[] = {
    u"他", u"那位男人", u"那名少年",
};
constinit const std::span<const QStringView> MALE_REFERENCES = MALE_REFERENCES_WORDS;
constexpr QStringView FEMALE_REFERENCES_WORDS[] = {
    u"她", u"那位女人", u"那名少女",
};
// The female counterparts of MALE_REFERENCES, one for one.
constinit const std::span<const QStringView> FEMALE_REFERENCES = FEMALE_REFERENCES_WORDS;

// One or more separators or white space, so 甲、 乙 splits once.
constinit const RulePatternConstant ALIAS_SEPARATORS{uR"re([、,，;/；\s]+)re"};

// Field labels under which a gender value is read.
constexpr QStringView GENDER_FIELD_LABELS_WORDS[] = {
    u"gender", u"性別", u"生理性別",
};
constinit const std::span<const QStringView> GENDER_FIELD_LABELS = GENDER_FIELD_LABELS_WORDS;
// Chinese and English female words. 'woman' contains 'man', a male word.
constexpr QStringView FEMALE_GENDER_WORDS_WORDS[] = {
    u"女性", u"女", u"female", u"woman",
};
constinit const std::span<const QStringView> FEMALE_GENDER_WORDS = FEMALE_GENDER_WORDS_WORDS;
// Chinese and English male words.
constexpr QStringView MALE_GENDER_WORDS_WORDS[] = {
    u"男性", u"男", u"male", u"man",
};
constinit const std::span<const QStringView> MALE_GENDER_WORDS = MALE_GENDER_WORDS_WORDS;

}  // namespace context_lexicon

namespace event_lexicon {

// Differs from entity_lexicon::SPEECH_VERBS: it adds the manner forms (低聲說, etc.) and a bare 道,
// and leaves out 笑道 and 回答. It has no group of its own: expand inserts it inside (?P<verb>…), and
// 說道 comes before 說 so that the two-character verb wins.
constinit const QStringView SPEECH_VERBS = u"說道|問道|答道|喊道|低聲說|輕聲說|沉聲說|冷聲說|說|問|答|喊|道";
// LOCATION_AFTER repeats this list word for word.
constinit const QStringView LOCATION_VERBS = u"來到|抵達|進入|回到|身處|留在|前往|走進|返回|趕往";
// GAIN_LOSS_AFTER repeats this list followed by LOSS_VERBS.
constinit const QStringView GAIN_VERBS = u"獲得|拿到|拿起|取得|撿起|拾起|接過|收下|得到|裝備|佩戴|穿上";
constinit const QStringView LOSS_VERBS = u"失去|遺失|丟失|消耗|用掉|交出|歸還|放下|卸下";
constinit const QStringView INFO_VERBS = u"得知|知道|發現|確認|聽說|意識到|查明|了解到";
// 獲得, 取得 and 得到 are also GAIN_VERBS, so a sentence such as 他獲得情報 contains a verb from both lists.
constinit const QStringView INFO_ACQUIRE_VERBS = u"收到|獲得|取得|掌握|得到";
// Kept constexpr so that SKILL_VERB_PATTERN can be built from it during constant initialisation.
// SKILL_VERBS is the constinit name exposed to the recogniser.
constexpr QStringView SKILL_VERBS_TEXT = u"施展|使用|發動|使出|啟動|釋放";
constinit const QStringView SKILL_VERBS = SKILL_VERBS_TEXT;
// The same words as context_lexicon::REFERENCES, written as an alternation for {references}.
constinit const QStringView REFERENCE_PATTERN = u"他|她|其|對方|那名少年|那名少女|那位男人|那位女人";

// Rows of a marker word and the life state it means. 假死 and 甦醒 both mean 存活.
constexpr StateMarker LIFE_STATES_ROWS[] = {
    {u"死亡", u"死亡"}, {u"身亡", u"死亡"}, {u"死去", u"死亡"}, {u"斷氣", u"死亡"}, {u"被殺", u"死亡"}, {u"殞命", u"死亡"},
    {u"復活", u"存活"}, {u"甦醒", u"存活"}, {u"重生", u"存活"}, {u"生還", u"存活"}, {u"假死", u"存活"},
};
constinit const std::span<const StateMarker> LIFE_STATES = LIFE_STATES_ROWS;
// Rows of a marker and a health state. 重傷 is both a marker and a state.
constexpr StateMarker HEALTH_STATES_ROWS[] = {
    {u"瀕死", u"重傷"}, {u"重傷", u"重傷"}, {u"奄奄一息", u"重傷"}, {u"命懸一線", u"重傷"},
    {u"受傷", u"受傷"}, {u"負傷", u"受傷"}, {u"流血", u"受傷"}, {u"骨折", u"受傷"}, {u"中毒", u"受傷"}, {u"傷口", u"受傷"},
    {u"痊癒", u"健康"}, {u"康復", u"健康"}, {u"治癒", u"健康"}, {u"傷勢恢復", u"健康"},
};
constinit const std::span<const StateMarker> HEALTH_STATES = HEALTH_STATES_ROWS;

// A shorter list than entity_lexicon::ITEM_SUFFIXES: everything after 筆記 there is missing here.
constexpr QStringView ITEM_SUFFIXES_WORDS[] = {
    u"刀", u"劍", u"槍", u"弓", u"杖", u"戒", u"戒指", u"項鍊", u"鑰匙", u"令", u"符", u"珠", u"石", u"書",
    u"卷", u"甲", u"衣", u"袍", u"靴", u"冠", u"盔", u"面具", u"藥", u"丹", u"瓶", u"盒", u"袋", u"筆記",
};
constinit const std::span<const QStringView> ITEM_SUFFIXES = ITEM_SUFFIXES_WORDS;
// Compared with entity_lexicon::LOCATION_SUFFIXES it lacks 國, 海, 湖, 河, 路, 門 and 廟, among others.
constexpr QStringView LOCATION_ENDINGS_WORDS[] = {
    u"城", u"村", u"鎮", u"島", u"山", u"谷", u"林", u"街", u"巷", u"店", u"院", u"所", u"塔", u"宮", u"殿",
    u"府", u"館", u"樓", u"庫", u"洞", u"遺跡", u"碼頭", u"廣場", u"車站", u"房", u"室", u"層", u"區", u"界", u"域",
};
constinit const std::span<const QStringView> LOCATION_ENDINGS = LOCATION_ENDINGS_WORDS;

// White space and quotes, the set _clean_target strips from both ends.
constinit const QStringView TARGET_STRIPPED = u" \t\r\n「」『』\"“”";
// Adds commas, colons and sentence marks to the target set, the set _clean_content strips.
constinit const QStringView CONTENT_STRIPPED = u" \t\r\n，,：:。！？!?「」『』\"“”";
// Optional numeral and one measure word, anchored at the start: 一把 and a bare 卷 both match.
constinit const RulePatternConstant TARGET_QUANTITY{uR"re(^[一兩三四五六七八九十]?[把柄件枚顆張本卷個座間處])re"};
constexpr QStringView TARGET_LEADING_PARTICLES_WORDS[] = {u"了", u"著", u"過"};
constinit const std::span<const QStringView> TARGET_LEADING_PARTICLES = TARGET_LEADING_PARTICLES_WORDS;
// Anchored at the end with one character, so only one trailing particle goes per use.
constinit const RulePatternConstant TARGET_PARTICLE{uR"re([了著過]$)re"};

// Three alternatives: a part of the day with an optional clock time, a relative day, or a year or
// season. 下午三點半 matches whole: 下午, then 三 and 點, then 半. 第三年 matches through the year alternative.
constinit const RulePatternConstant TIME_PATTERN{
    uR"re((?:清晨|早晨|上午|中午|下午|傍晚|黃昏|晚上|深夜|午夜|凌晨)(?:[零〇一二兩三四五六七八九十百0-9]{1,4}(?:點|時)(?:半|[零〇一二兩三四五六七八九十0-9]{1,3}分)?)?|(?:今天|今日|當天|隔天|翌日|次日|第二天|數日後|幾天後|一週後|多年後)|(?:第?[零〇一二兩三四五六七八九十百千0-9]+年|春季|夏季|秋季|冬季))re"};
// Group 1 holds one to three digits with no digit before them. In 1234歲 no start works: from 1,
// the 4 blocks 歲, and every later digit has a digit before it.
constinit const RulePatternConstant AGE_PATTERN{uR"re((?<!\d)(\d{1,3})\s*歲)re"};
constinit const RulePatternConstant SKILL_VERB_PATTERN{SKILL_VERBS_TEXT};
// Lazy, so it captures up to the first closing mark. The opening and closing classes are
// independent, so a 「 can close on ”.
constinit const RulePatternConstant QUOTED_TEXT{uR"re([「『\"“](?P<quote>.+?)[」』\"”])re"};
constinit const QStringView OPENING_QUOTES = u"「『\"“";
// The same 從 that FROM_SOURCE_TEMPLATE and SOURCE_WORDS use.
constinit const QStringView SOURCE_MARKER = u"從";
constexpr QStringView HANDOVER_MARKERS_WORDS[] = {u"把", u"將"};
constinit const std::span<const QStringView> HANDOVER_MARKERS = HANDOVER_MARKERS_WORDS;
// HANDOVER_BEFORE has no 轉交給, but 轉交給 ends in 交給.
constexpr QStringView HANDOVER_VERBS_WORDS[] = {u"交給", u"遞給", u"送給", u"轉交給"};
constinit const std::span<const QStringView> HANDOVER_VERBS = HANDOVER_VERBS_WORDS;

// {characters} is not one of expand's placeholders. It stays for the recogniser to fill with one
// sentence's names.
constinit const QStringView LEADING_ACTOR_TEMPLATE = uR"re(^\s*[「『\"“]?(?P<actor>{characters}))re";
// The lookahead has only clause marks and the end, with no connective words. In 他來到城門然後離開。 the
// target therefore runs to 城門然後離開.
constinit const QStringView LOCATION_TEMPLATE =
    uR"re((?:(?P<actor>{characters}|{references})\s*)?(?P<verb>{location_verbs})(?P<target>[\u4e00-\u9fffA-Za-z0-9·]{2,18}?)(?=，|,|。|；|;|！|!|？|\?|$))re";
// The optional manner word and the manner forms in SPEECH_VERBS overlap, so 低聲說 can match either
// as manner plus 說 or as the verb 低聲說.
constinit const QStringView ADDRESSED_SPEECH_TEMPLATE =
    uR"re((?P<speaker>{characters})\s*(?:對|向)\s*(?P<listener>{characters})\s*(?:低聲|輕聲|沉聲|冷聲|大聲|小聲)?(?P<verb>{speech_verbs})\s*[：:,，]?\s*[「『\"“](?P<quote>.+?)[」』\"”])re";
// A speaker and verb before a quote. The quote is captured lazily up to the first closing mark.
constinit const QStringView SPEECH_BEFORE_QUOTE_TEMPLATE =
    uR"re((?P<speaker>{characters})\s*(?:低聲|輕聲|沉聲|冷聲|大聲|小聲)?(?P<verb>{speech_verbs})\s*[：:,，]?\s*[「『\"“](?P<quote>.+?)[」』\"”])re";
// The manner words here leave out 大聲 and 小聲, as SPEECH_AFTER_QUOTE_AFTER does.
constinit const QStringView SPEECH_AFTER_QUOTE_TEMPLATE =
    uR"re([「『\"“](?P<quote>.+?)[」』\"”]\s*[，,]?\s*(?P<speaker>{characters})\s*(?:低聲|輕聲|沉聲|冷聲)?(?P<verb>{speech_verbs}))re";
// A source, a telling verb, then a receiver and the quoted message.
constinit const QStringView TOLD_INFORMATION_TEMPLATE =
    uR"re((?P<source>{characters})\s*(?:告訴|通知|提醒|警告)\s*(?P<receiver>{characters})\s*[：:,，]?\s*[「『\"“](?P<quote>.+?)[」』\"”])re";
// {places} is filled per sentence, like {characters}. In 李明在城門把長劍交給王五 the source is 李明,
// transfer_location 城門, item 長劍 and receiver 王五.
constinit const QStringView HANDOVER_TEMPLATE =
    uR"re((?P<source>{characters})\s*(?:在(?P<transfer_location>{places})\s*)?(?:把|將)\s*(?P<item>[\u4e00-\u9fffA-Za-z0-9·]{1,18}?)\s*(?:交給|遞給|送給|轉交給)\s*(?P<receiver>{characters}))re";
// In 他拿起長劍， the actor is the reference 他, the verb 拿起 and the target 長劍.
constinit const QStringView GAIN_LOSS_TEMPLATE =
    uR"re((?P<actor>{characters}|{references})\s*(?P<verb>{gain_verbs}|{loss_verbs})(?P<target>[\u4e00-\u9fffA-Za-z0-9·]{1,18}?)(?=，|,|。|；|;|！|!|？|\?|並|然後|接著|$))re";
// The content is greedy up to a sentence mark, with 240 characters at most and two at least.
constinit const QStringView LEARNING_TEMPLATE =
    uR"re((?P<actor>{characters}|{references})\s*(?P<verb>{info_verbs})(?P<content>[^。！？!?]{2,240}))re";
// In 李明從王五口中得知真相。 the actor is 李明, the source 王五, the verb 得知 and the content 真相.
constinit const QStringView FROM_SOURCE_TEMPLATE =
    uR"re((?P<actor>{characters}|{references})\s*從(?P<source>{characters})(?:口中|提供的(?:資料|報告|情報)中?)?\s*(?P<verb>{info_verbs})(?P<content>[^。！？!?]{2,240}))re";
// The report noun is required, and the content after it must have at least two characters.
constinit const QStringView ACQUIRED_REPORT_TEMPLATE =
    uR"re((?P<actor>{characters}|{references})\s*(?P<verb>{info_acquire_verbs})(?:了|到)?(?:一則|一份|新的|重要的)?(?:情報|消息|線索|報告)[：:,，]?(?P<content>[^。！？!?]{2,240}))re";
// Not constexpr: the templates above are constinit constants, which clang does not read in a
// constant expression.
const QStringView TEMPLATES_ROWS[] = {
    LEADING_ACTOR_TEMPLATE, LOCATION_TEMPLATE, ADDRESSED_SPEECH_TEMPLATE, SPEECH_BEFORE_QUOTE_TEMPLATE,
    SPEECH_AFTER_QUOTE_TEMPLATE, TOLD_INFORMATION_TEMPLATE, HANDOVER_TEMPLATE, GAIN_LOSS_TEMPLATE,
    LEARNING_TEMPLATE, FROM_SOURCE_TEMPLATE, ACQUIRED_REPORT_TEMPLATE,
};
// The position in this list is the template index that names_for and sentence_pattern take.
constinit const std::span<const QStringView> TEMPLATES = TEMPLATES_ROWS;

// A copy of LOCATION_VERBS.
constexpr QStringView LOCATION_AFTER[] = {u"來到", u"抵達", u"進入", u"回到", u"身處", u"留在", u"前往", u"走進", u"返回", u"趕往"};
// Both sides, because the speaker stands before 對 or 向 and the listener after it.
constexpr QStringView ADDRESS_WORDS[] = {u"對", u"向"};
// The speech modifiers and verbs: 說, 問, 答, 喊 and 道 begin or are every verb of the list.
constexpr QStringView SPEECH_AFTER[] = {u"低聲", u"輕聲", u"沉聲", u"冷聲", u"大聲", u"小聲", u"說", u"問", u"答", u"喊", u"道"};
// A name stands before these words in SPEECH_AFTER_QUOTE_TEMPLATE.
constexpr QStringView SPEECH_AFTER_QUOTE_AFTER[] = {u"低聲", u"輕聲", u"沉聲", u"冷聲", u"說", u"問", u"答", u"喊", u"道"};
// Used on both sides, since the source stands before them and the receiver after them.
constexpr QStringView TELLING_WORDS[] = {u"告訴", u"通知", u"提醒", u"警告"};
// In HANDOVER_TEMPLATE the source stands before 在, 把 or 將.
constexpr QStringView HANDOVER_AFTER[] = {u"在", u"把", u"將"};
// In HANDOVER_TEMPLATE the receiver stands after these words.
constexpr QStringView HANDOVER_BEFORE[] = {u"交給", u"遞給", u"送給"};
// GAIN_VERBS then LOSS_VERBS, in their own order.
constexpr QStringView GAIN_LOSS_AFTER[] = {
    u"獲得", u"拿到", u"拿起", u"取得", u"撿起", u"拾起", u"接過", u"收下", u"得到", u"裝備", u"佩戴", u"穿上",
    u"失去", u"遺失", u"丟失", u"消耗", u"用掉", u"交出", u"歸還", u"放下", u"卸下",
};
// A copy of INFO_VERBS.
constexpr QStringView INFO_AFTER[] = {u"得知", u"知道", u"發現", u"確認", u"聽說", u"意識到", u"查明", u"了解到"};
// 從 stands after the actor and before the source in FROM_SOURCE_TEMPLATE.
constexpr QStringView SOURCE_WORDS[] = {u"從"};
// A copy of INFO_ACQUIRE_VERBS.
constexpr QStringView ACQUIRE_AFTER[] = {u"收到", u"獲得", u"取得", u"掌握", u"得到"};
// One row for each template, in TEMPLATES order. As the templates show, the first list holds the
// words that follow a name and the second the words that come before one.
constexpr NameAnchors TEMPLATE_NAME_ANCHORS_ROWS[] = {
    {{}, {}},                            // leading actor
    {LOCATION_AFTER, {}},
    {ADDRESS_WORDS, ADDRESS_WORDS},
    {SPEECH_AFTER, {}},
    {SPEECH_AFTER_QUOTE_AFTER, {}},
    {TELLING_WORDS, TELLING_WORDS},
    {HANDOVER_AFTER, HANDOVER_BEFORE},
    {GAIN_LOSS_AFTER, {}},
    {INFO_AFTER, {}},
    {SOURCE_WORDS, SOURCE_WORDS},
    {ACQUIRE_AFTER, {}},
};
constinit const std::span<const NameAnchors> TEMPLATE_NAME_ANCHORS = TEMPLATE_NAME_ANCHORS_ROWS;

// Replaces each word placeholder with its raw alternation. Every placeholder stands inside a group
// in the templates, so the inserted | stays inside that group. {characters} and {places} are left
// for later.
QString expand(QStringView pattern_template) {
    const std::pair<QStringView, QStringView> words[] = {
        {u"{references}", REFERENCE_PATTERN}, {u"{speech_verbs}", SPEECH_VERBS},
        {u"{location_verbs}", LOCATION_VERBS}, {u"{gain_verbs}", GAIN_VERBS},
        {u"{loss_verbs}", LOSS_VERBS},         {u"{info_verbs}", INFO_VERBS},
        {u"{info_acquire_verbs}", INFO_ACQUIRE_VERBS},
    };
    QString pattern = pattern_template.toString();
    // QString::replace changes every occurrence. No alternation contains a brace, so the order of
    // the replacements does not change the result.
    for (const auto& [placeholder, alternation] : words) pattern.replace(placeholder.toString(), alternation.toString());
    return pattern;
}

}  // namespace event_lexicon
