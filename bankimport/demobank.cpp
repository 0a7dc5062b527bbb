// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/demobank.h"

#include "store/questionstore.h"

// Built on the first call and kept until the program ends. It holds 60 rows, twenty in each of
// three banks. Each row gives the bank, question, answer, a note or nullptr for none, and the mark
// count as text.
const QList<DemoQuestion> &demoQuestions()
{
    static const QList<DemoQuestion> questions = {
        // 中国历史常识
        { "中国历史常识", "中国历史上第一个统一的中央集权制国家是哪个朝代？", "秦朝（公元前221年）",
          nullptr, "0" },
        { "中国历史常识", "“贞观之治”出现在哪位皇帝在位期间？", "唐太宗李世民",
          "贞观是年号，别和开元之治弄混", "2" },
        { "中国历史常识", "丝绸之路是在哪个朝代开辟的？由谁出使西域？", "西汉；张骞", nullptr,
          "0" },
        { "中国历史常识", "中国古代四大发明是哪四项？", "造纸术\n印刷术\n火药\n指南针", nullptr,
          "0" },
        { "中国历史常识", "郑和下西洋发生在哪个朝代？共几次？", "明朝（明成祖时期起）；共七次",
          nullptr, "1" },
        { "中国历史常识", "辛亥革命发生在哪一年？推翻了哪个王朝？", "1911年；清朝", nullptr, "0" },
        { "中国历史常识", "“焚书坑儒”是哪位皇帝的举措？", "秦始皇", nullptr, "0" },
        { "中国历史常识", "三国时期的“三国”指哪三个政权？", "魏、蜀、吴", nullptr, "0" },
        { "中国历史常识", "科举制度创立于哪个朝代？", "隋朝",
          "常考：创立于隋，完善于唐，废除于1905年", "3" },
        { "中国历史常识", "《史记》的作者是谁？它是哪种体例的史书？", "司马迁；纪传体通史", nullptr,
          "0" },
        { "中国历史常识", "北宋的都城在哪里？南宋的都城在哪里？",
          "北宋：东京开封府\n南宋：临安（今杭州）", nullptr, "0" },
        { "中国历史常识", "鸦片战争爆发于哪一年？结束后签订了什么条约？", "1840年；《南京条约》",
          nullptr, "0" },
        { "中国历史常识", "商鞅变法发生在战国时期的哪个国家？", "秦国", nullptr, "0" },
        { "中国历史常识", "元朝的建立者是谁？", "忽必烈（1271年定国号为元）", nullptr, "0" },
        { "中国历史常识", "“戊戌变法”又称什么？持续了多少天？", "百日维新；约103天", nullptr, "1" },
        { "中国历史常识", "中国现存最早的诗歌总集是什么？", "《诗经》", nullptr, "0" },
        { "中国历史常识", "五四运动发生在哪一年？", "1919年", nullptr, "0" },
        { "中国历史常识", "隋朝开凿的大运河以哪里为中心？", "以洛阳为中心，北达涿郡，南至余杭",
          nullptr, "0" },
        { "中国历史常识", "“文景之治”是哪两位皇帝在位时的治世？", "西汉的汉文帝和汉景帝", nullptr,
          "0" },
        { "中国历史常识", "中华人民共和国成立于哪一天？", "1949年10月1日", nullptr, "0" },

        // 高中数学
        { "高中数学", "求函数 f(x) = x² − 4x + 3 的最小值。",
          "配方：f(x) = (x − 2)² − 1\n当 x = 2 时，最小值为 −1。", nullptr, "0" },
        { "高中数学", "等差数列 {aₙ} 中，a₁ = 2，d = 3，求前 10 项和 S₁₀。",
          "S₁₀ = 10a₁ + 10×9/2 × d = 20 + 135 = 155", nullptr, "1" },
        { "高中数学", "sin²α + cos²α 等于多少？", "1", nullptr, "0" },
        { "高中数学", "已知集合 A = {1, 2, 3}，B = {2, 3, 4}，\n求 A ∩ B 与 A ∪ B。",
          "A ∩ B = {2, 3}\nA ∪ B = {1, 2, 3, 4}", nullptr, "0" },
        { "高中数学", "等比数列前 n 项和公式（q ≠ 1）是什么？", "Sₙ = a₁(1 − qⁿ) / (1 − q)",
          "记住 q = 1 时 Sₙ = n·a₁", "2" },
        { "高中数学", "函数 y = log₂x 的定义域是什么？", "(0, +∞)", nullptr, "0" },
        { "高中数学", "求导：(x³)′ = ?", "3x²", nullptr, "0" },
        { "高中数学", "二倍角公式：sin 2α = ?，cos 2α = ?",
          "sin 2α = 2 sinα cosα\ncos 2α = cos²α − sin²α = 2cos²α − 1 = 1 − 2sin²α", nullptr, "3" },
        { "高中数学", "圆 x² + y² − 2x + 4y = 0 的圆心和半径是多少？",
          "配方得 (x − 1)² + (y + 2)² = 5\n圆心 (1, −2)，半径 √5", nullptr, "0" },
        { "高中数学", "抛掷一枚均匀硬币两次，恰好一次正面朝上的概率是多少？", "1/2", nullptr, "0" },
        { "高中数学", "向量 a = (1, 2)，b = (3, −1)，求 a · b。", "1×3 + 2×(−1) = 1", nullptr,
          "0" },
        { "高中数学", "余弦定理的表达式是什么？", "a² = b² + c² − 2bc·cos A", nullptr, "1" },
        { "高中数学", "不等式 |x − 1| < 2 的解集是什么？", "−1 < x < 3", nullptr, "0" },
        { "高中数学", "复数 i² 等于多少？(1 + i)² 等于多少？", "i² = −1\n(1 + i)² = 2i", nullptr,
          "0" },
        { "高中数学", "椭圆 x²/25 + y²/9 = 1 的离心率是多少？",
          "a = 5，b = 3，c = 4\ne = c/a = 4/5", nullptr, "0" },
        { "高中数学", "从 5 个人中选 2 人参加活动，有多少种选法？", "C(5,2) = 10 种", nullptr,
          "0" },
        { "高中数学", "函数 y = sin x 的最小正周期是多少？", "2π", nullptr, "0" },
        { "高中数学", "求 (eˣ)′ 和 (ln x)′。", "(eˣ)′ = eˣ\n(ln x)′ = 1/x", nullptr, "0" },
        { "高中数学", "正方体的棱长为 a，它的体对角线长是多少？", "√3·a", nullptr, "0" },
        { "高中数学", "二项式 (a + b)ⁿ 展开式的通项公式是什么？", "Tᵣ₊₁ = C(n,r)·aⁿ⁻ʳ·bʳ", nullptr,
          "0" },

        // 英语词汇
        { "英语词汇", "abandon", "v. 放弃；抛弃\n例：They had to abandon the car.", nullptr, "0" },
        { "英语词汇", "ambiguous", "adj. 模棱两可的；含糊不清的", "反义词 clear / explicit", "2" },
        { "英语词汇", "benefit", "n. 好处；利益\nv. 有益于；受益", nullptr, "0" },
        { "英语词汇", "candidate", "n. 候选人；应试者", nullptr, "0" },
        { "英语词汇", "consequence", "n. 后果；结果\n短语：as a consequence 因此", nullptr, "1" },
        { "英语词汇", "deliberate", "adj. 故意的；深思熟虑的\nv. 仔细考虑", nullptr, "0" },
        { "英语词汇", "efficient", "adj. 效率高的；有能力的", "注意与 effective（有效的）区分",
          "3" },
        { "英语词汇", "phenomenon", "n. 现象（复数 phenomena）", nullptr, "0" },
        { "英语词汇", "gradually", "adv. 逐渐地", nullptr, "0" },
        { "英语词汇", "hesitate", "v. 犹豫；踌躇\n例：Don't hesitate to ask.", nullptr, "0" },
        { "英语词汇", "inevitable", "adj. 不可避免的", nullptr, "1" },
        { "英语词汇", "justify", "v. 证明……正当；为……辩护", nullptr, "0" },
        { "英语词汇", "maintain", "v. 维持；保养；坚持认为", nullptr, "0" },
        { "英语词汇", "negotiate", "v. 谈判；协商", nullptr, "0" },
        { "英语词汇", "obstacle", "n. 障碍；阻碍", nullptr, "0" },
        { "英语词汇", "preserve", "v. 保护；保存；维持", nullptr, "0" },
        { "英语词汇", "reluctant", "adj. 不情愿的；勉强的\n短语：be reluctant to do sth.", nullptr,
          "0" },
        { "英语词汇", "significant", "adj. 重要的；显著的", nullptr, "0" },
        { "英语词汇", "tremendous", "adj. 巨大的；极好的", nullptr, "0" },
        { "英语词汇", "vulnerable", "adj. 易受伤害的；脆弱的", nullptr, "0" },
    };
    return questions;
}

store::Status fillDemoBanks(store::QuestionStore &db)
{
    // Every row goes through the one callback given to inTransaction. The callback stops at the
    // first failed write and returns that status.
    return db.inTransaction([&db] {
        for (const DemoQuestion &q : demoQuestions()) {
            // AddRow returns the new row's number, which the note and count writes that follow
            // need, so it must come first.
            auto number = db.AddRow(QString::fromUtf8(q.bank), QString::fromUtf8(q.question),
                                    QString::fromUtf8(q.answer));
            if (!number.ok())
                return number.status();
            // A null note means the row has no note, and no note is written for it.
            if (q.note) {
                if (store::Status s = db.WriteNote(number.value(), QString::fromUtf8(q.note));
                    !s.ok())
                    return s;
            }
            // The count is written for every row, including those whose count is "0".
            if (store::Status s = db.WriteCount(number.value(), QString::fromUtf8(q.count));
                !s.ok())
                return s;
        }
        // Reached only when all 60 rows and their notes and counts were written.
        return store::Status();
    });
}
