MATCH (p:Person {name: $name})-[:KNOWS*1..3]->(f:Person) WHERE f.age > 30 AND f.city STARTS WITH 'Lon' WITH f, count(*) AS c ORDER BY c DESC LIMIT 10 RETURN f.name AS name, c
----
MATCH (a:Account)-[t:TRANSFER]->(b:Account) WHERE t.amount >= 10000 AND t.date > date('2024-01-01') RETURN a.id, b.id, sum(t.amount) AS total ORDER BY total DESC SKIP 5 LIMIT 20
----
OPTIONAL MATCH (n:Movie)<-[r:ACTED_IN]-(p:Person) WHERE p.born IS NOT NULL AND r.roles CONTAINS 'Neo' RETURN n.title, collect(DISTINCT p.name) AS actors, avg(p.born) AS born
----
UNWIND $rows AS row MERGE (u:User {id: row.id}) ON CREATE SET u.created = timestamp(), u.name = row.name ON MATCH SET u.seen = u.seen + 1 RETURN count(u)
----
MATCH (n) WHERE n.score > 0.5 AND NOT n:Deleted AND n.tags IS NOT NULL WITH n, [t IN n.tags WHERE t <> '' | toLower(t)] AS tags RETURN n.id, tags, size(tags) AS k
----
MATCH p = shortestPath((a:City {name: 'Berlin'})-[:ROAD*..12]-(b:City {name: 'Paris'})) RETURN [x IN nodes(p) | x.name] AS route, length(p) AS hops, reduce(d = 0, r IN relationships(p) | d + r.km) AS km
----
CREATE (a:Person {name: 'Alice', age: 31, langs: ['en', 'de']}), (b:Person {name: 'Bob', age: 29}), (a)-[:KNOWS {since: 2015}]->(b) RETURN a, b
----
MATCH (u:User)-[:RATED]->(m:Movie) WITH u, m, CASE WHEN m.year < 1980 THEN 'classic' WHEN m.year < 2000 THEN 'modern' ELSE 'recent' END AS era RETURN era, count(*) AS n ORDER BY n DESC
----
MATCH (n:Node) WHERE all(x IN n.values WHERE x > 0) AND any(y IN n.flags WHERE y = true) AND none(z IN n.errors WHERE z IS NULL) RETURN n.id, n.values[0], n.values[1..3], n.values[-1]
----
CALL db.labels() YIELD label AS l WHERE l STARTS WITH 'A' RETURN l ORDER BY l
----
MATCH (a)-[r]->(b) WHERE type(r) IN ['LIKES', 'LOVES'] AND exists(a.email) RETURN a.email AS email, b.name =~ '(?i)bo.*' AS matches, r.weight * 2.5e-1 AS w
----
FOREACH (x IN range(1, 10) | CREATE (:Item {n: x, sq: x ^ 2, half: x / 2, rest: x % 3}) MERGE (:Bucket {id: x % 3}))
----
MATCH (n:Person) WHERE EXISTS { MATCH (n)-[:OWNS]->(c:Car) WHERE c.year > 2010 } RETURN n.name, [(n)-[:OWNS]->(c) | c.model] AS cars
----
MATCH (n) DETACH DELETE n
----
MATCH (n:Temp) REMOVE n:Temp, n.scratch SET n:Done, n += {finished: true}, n.count = coalesce(n.count, 0) + 1
----
WITH 1 AS x, 'two' AS y, [3, 4.0, .5, 0x1F, 0o17, -7] AS z, {a: {b: [null, true, false]}} AS m RETURN x, y, z, m.a.b[1] AS t
----
MATCH (a:Person), (b:Person) WHERE a.name = 'A' AND b.name = 'B' CREATE (a)-[:FRIEND {weight: 0.75, note: "met at \"work\"\n"}]->(b)
----
MATCH (n) RETURN n.name AS name UNION ALL MATCH (m:Company) RETURN m.title AS name UNION MATCH (x:Org) RETURN x.label AS name
----
CREATE INDEX ON :Person(name)
----
DROP INDEX ON :Person(name)
----
CREATE CONSTRAINT ON (n:Person) ASSERT n.email IS UNIQUE
----
DROP CONSTRAINT ON ()-[r:KNOWS]->() ASSERT r.since IS NOT NULL
----
// leading comment
MATCH (n:`Weird Label`)-[:`REL``TYPE`]->(m) /* inline */ RETURN n.`odd key`, m ; RETURN 1 ;
----
match (n:Person) where n.age >= 18 and n.age <= 65 return n.name as name, n.age as age order by n.age ascending, n.name descending limit $limit
----
MATCH (a)-->(b)<--(c), (a)<-[:X|:Y|Z*2..]-(d) USING INDEX a:Person(name) USING SCAN b:Person USING JOIN ON a, b RETURN DISTINCT a, b, c, d
----
MATCH (n) WITH n ORDER BY n.x LIMIT 3 WHERE n.x > 1 RETURN n, extract(v IN n.vs | v * 2) AS doubled, single(v IN n.vs WHERE v = 1) AS one
----
RETURN CASE $mode WHEN 'a' THEN 1 WHEN 'b' THEN 2 ELSE 3 END AS mode, -2 ^ 2 AS p, 1 + 2 * 3 - 4 / 5 % 6 AS arith, 1 < 2 <= 3 <> 4 AS chain
----
MATCH (n) WHERE n.a STARTS WITH 'x' OR n.b ENDS WITH 'y' XOR n.c CONTAINS 'z' AND n.d =~ 'w+' RETURN n
----
UNWIND [1, 2, 3] AS x WITH x WHERE x % 2 = 1 RETURN collect(x) AS odd, [x IN range(0, 5) WHERE x > 2] AS big, [[1, 2], [3]] AS nested
----
MATCH (p:Product) WHERE p.price > $min AND p.price < $max AND p.category IN $cats AND p.name =~ $pattern RETURN p.id AS id, p.name AS name, p.price AS price ORDER BY price ASC, name DESC SKIP $offset LIMIT $limit
----
RETURN 1 + 
----
MATCH (n RETURN n
----
RETURN 1;;
----
MATCH (n) RETURN n LIMIT 1 SKIP 2
----
RETURN [x IN [1, 2, 3 | x]
----
MATCH (a)-[:KNOWS]-(b WHERE b.age > 3 RETURN b
----
CREATE INDEX ON :Person(name, age)
----
RETURN 'unterminated
----
RETURN "bad \q escape"
----
MATCH (n) WHERE n.x = 1
RETURN n,
----
WITH a, b
	ORDER BY a.x
	LIMIT 10
RETURN a b
----
RETURN {a: 1,}
----
MATCH (n:Person|Employee) RETURN n
----
MATCH (a)-[r*1..2:T]->(b) RETURN a
----
RETURN f(1,)
----
RETURN 1 /* unterminated
----
FOREACH (x IN [1, 2] | WITH x CREATE (:A))
----
CALL db.labels() YIELD *, label
----
MATCH (n) SET n.x += 1
----
RETURN x[n.i], x[y[0]]
----
RETURN a IS NOTNULL
----
MERGE (a:A), (b:B)
----
RETURN café
----
MATCH (n)
RETURN n
ORDER BY n.x DESCX
----
RETURN ((((1 + 2) * 3) - 4) / 5), [[[1]]], {a: {b: {c: 1}}}, x[(x[(x[(1)])])]
----
RETURN [x IN [y IN [z IN [1, 2] WHERE z > 0 | z] WHERE y > 0 | y] WHERE x > 0 | x]
----
RETURN ({a: ({a: ({a: 1})})}), [(a {k: [(b {k: 1})-->() | b]})-->() | a]
----
RETURN all(x IN all(x IN all(x IN [1], 2), 2), 2)
