#include "server/landing_page_css.h"

namespace plumeter::server {

// Two passes over the same rules: the first brings the page in with one-shot entrance
// animations, the second keeps it moving with looping ones. Later rules win, so a browser shows
// the second set; the first stays as the fallback design (and keeps fadeInDown defined).
const std::string_view kDefaultLandingPageCSS = R"(
/* ===== Entrance design: one-shot animations ===== */

/* Page body */
body {
	font-family: Arial, sans-serif;
	font-size: 18px;
	line-height: 1.8;
	color: #fff;
	text-align: center;
	margin: 0;
	padding: 0;
	min-height: 100vh;
	display: flex;
	flex-direction: column;
	justify-content: center;
	align-items: center;
	background: linear-gradient(45deg, #6e7dff, #00b5e2);
	transition: all 0.3s ease;
}

/* Main heading */
h1 {
	font-size: 4.5em;
	font-weight: bold;
	color: #fff;
	margin: 20px 0;
	text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
	animation: fadeInDown 1s ease-out;
}

/* Second-level heading */
h2 {
	font-size: 2.8em;
	font-weight: 500;
	color: #f0f0f0;
	margin: 15px 0;
	text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);
	animation: fadeInUp 1s ease-out;
}

/* Link list */
ul {
	list-style-type: none;
	padding: 0;
	margin: 50px 0;
	display: flex;
	flex-direction: column;
	align-items: center;
}

/* List items */
li {
	width: 80%;
	max-width: 600px;
	background: rgba(255, 255, 255, 0.15);
	border-radius: 20px;
	margin: 15px 0;
	padding: 25px;
	font-size: 1.6em;
	backdrop-filter: blur(10px);
	cursor: pointer;
	transition: transform 0.4s ease, box-shadow 0.4s ease;
}

li:hover {
	transform: translateY(-5px) scale(1.05);
	box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
}

/* Links */
a {
	color: #fff;
	font-weight: bold;
	font-size: 1.5em;
	text-decoration: none;
	padding: 12px 25px;
	border-radius: 12px;
	background: rgba(255, 255, 255, 0.15);
	display: inline-block;
	transition: background 0.3s ease, transform 0.3s ease;
}

a:hover {
	background: rgba(255, 255, 255, 0.25);
	transform: scale(1.1);
}

/* Paragraphs */
p {
	font-size: 1.5em;
	color: #e0e0e0;
	max-width: 800px;
	margin: 20px auto 0;
}

/* Version line */
.version {
	font-size: 1.3em;
	color: #f0f0f0;
	margin-top: 50px;
}

/* Buttons */
button {
	font-size: 1.4em;
	padding: 12px 30px;
	border: none;
	border-radius: 12px;
	background: rgba(255, 255, 255, 0.2);
	color: #fff;
	cursor: pointer;
	transition: all 0.3s ease;
}

button:hover {
	background: rgba(255, 255, 255, 0.3);
	transform: scale(1.1);
}

/* Entrance keyframes */
@keyframes fadeInDown {
	from { opacity: 0; transform: translateY(-20px); }
	to { opacity: 1; transform: translateY(0); }
}

@keyframes fadeInUp {
	from { opacity: 0; transform: translateY(20px); }
	to { opacity: 1; transform: translateY(0); }
}

/* Narrow screens */
@media (max-width: 768px) {
	h1 { font-size: 3.5em; }
	h2 { font-size: 2.2em; }
	li { width: 90%; font-size: 1.4em; }
}

/* ===== Living design: looping animations ===== */

/* Page body with a drifting gradient */
body {
	font-family: Arial, sans-serif;
	font-size: 18px;
	line-height: 1.8;
	color: #fff;
	text-align: center;
	margin: 0;
	padding: 0;
	min-height: 100vh;
	display: flex;
	flex-direction: column;
	justify-content: center;
	align-items: center;
	background: linear-gradient(45deg, #6e7dff, #00b5e2);
	transition: all 0.3s ease;
	animation: gradientShift 8s ease-in-out infinite;
}

/* Main heading, bouncing */
h1 {
	font-size: 4.5em;
	font-weight: bold;
	color: #fff;
	margin: 20px 0;
	text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4);
	animation: bounce 3s ease-in-out infinite;
}

/* Second-level heading, breathing */
h2 {
	font-size: 2.8em;
	font-weight: 500;
	color: #f0f0f0;
	margin: 15px 0;
	text-shadow: 2px 2px 10px rgba(0, 0, 0, 0.3);
	animation: fadeInUp 2s ease-in-out infinite alternate;
}

/* Link list */
ul {
	list-style-type: none;
	padding: 0;
	margin: 50px 0;
	display: flex;
	flex-direction: column;
	align-items: center;
}

/* List items, floating */
li {
	width: 80%;
	max-width: 600px;
	background: rgba(255, 255, 255, 0.15);
	border-radius: 20px;
	margin: 15px 0;
	padding: 25px;
	font-size: 1.6em;
	backdrop-filter: blur(10px);
	cursor: pointer;
	transition: transform 0.4s ease, box-shadow 0.4s ease;
	animation: float 5s ease-in-out infinite alternate;
}

li:hover {
	transform: translateY(-5px) scale(1.05);
	box-shadow: 0 10px 30px rgba(0, 0, 0, 0.4);
}

/* Links, pulsing */
a {
	color: #fff;
	font-weight: bold;
	font-size: 1.5em;
	text-decoration: none;
	padding: 12px 25px;
	border-radius: 12px;
	background: rgba(255, 255, 255, 0.15);
	display: inline-block;
	transition: background 0.3s ease, transform 0.3s ease;
	animation: pulse 3s ease-in-out infinite;
}

a:hover {
	background: rgba(255, 255, 255, 0.25);
	transform: scale(1.1);
}

/* Paragraphs */
p {
	font-size: 1.5em;
	color: #e0e0e0;
	max-width: 800px;
	margin: 20px auto 0;
}

/* Version line */
.version {
	font-size: 1.3em;
	color: #f0f0f0;
	margin-top: 50px;
}

/* Buttons, pulsing slowly */
button {
	font-size: 1.4em;
	padding: 12px 30px;
	border: none;
	border-radius: 12px;
	background: rgba(255, 255, 255, 0.2);
	color: #fff;
	cursor: pointer;
	transition: all 0.3s ease;
	animation: pulse 4s ease-in-out infinite;
}

button:hover {
	background: rgba(255, 255, 255, 0.3);
	transform: scale(1.1);
}

/* Looping keyframes */
@keyframes gradientShift {
	0%, 100% { background: linear-gradient(45deg, #6e7dff, #00b5e2); }
	50% { background: linear-gradient(45deg, #00b5e2, #6e7dff); }
}

@keyframes bounce {
	0%, 100% { transform: translateY(0); }
	50% { transform: translateY(-10px); }
}

@keyframes fadeInUp {
	from { opacity: 0.7; transform: translateY(10px); }
	to { opacity: 1; transform: translateY(0); }
}

@keyframes float {
	from { transform: translateY(0); }
	to { transform: translateY(-10px); }
}

@keyframes pulse {
	0%, 100% { transform: scale(1); }
	50% { transform: scale(1.05); }
}

/* Narrow screens */
@media (max-width: 768px) {
	h1 { font-size: 3.5em; }
	h2 { font-size: 2.2em; }
	li { width: 90%; font-size: 1.4em; }
}
)";

}  // namespace plumeter::server
